# SPDX-License-Identifier: AGPL-3.0-or-later
# Build policy shared by every target, linked PRIVATE so that it never leaks into users.

add_library(quorvane_warnings INTERFACE)
target_compile_options(quorvane_warnings INTERFACE
  -Wall       # the usual suspects
  -Wextra     # unused parameters, sign comparisons and more
  -Wpedantic  # no compiler extensions by accident
  -Wshadow    # a local hiding a member or another local
  # Clang checks the locking rules that the annotations in locking/ThreadSafety.h declare.
  $<$<CXX_COMPILER_ID:Clang>:-Wthread-safety>
  $<$<BOOL:${QUORVANE_WERROR}>:-Werror>)

add_library(quorvane_options INTERFACE)
if(QUORVANE_SANITIZE)
  target_compile_options(quorvane_options INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quorvane_options INTERFACE -fsanitize=address,undefined)
endif()
if(QUORVANE_SANITIZE_THREAD)
  if(QUORVANE_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot be in one build")
  endif()
  target_compile_options(quorvane_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  # For the one test that cannot run under it (see OptionsEndToEndTest.cpp).
  target_compile_definitions(quorvane_options INTERFACE QUORVANE_THREAD_SANITIZER)
  target_link_options(quorvane_options INTERFACE -fsanitize=thread)
endif()
