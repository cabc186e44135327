// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// How much memory the engine may use: what the machine has, and what the control groups the
// process runs in (a container, a Kubernetes pod, a systemd unit) allow it, since the kernel ends
// a process that goes past its group's limit without a word.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quorvane {

// The tightest memory limit set on the control groups of this process, in bytes: cgroup v2's
// memory.max and cgroup v1's memory.limit_in_bytes, of the process's own group and of every group
// above it up to the root of the mount, since a parent's limit binds its children too. The files
// are looked for under root: "/" on a running system, a folder that imitates one in tests
// (root/proc/self/cgroup, root/proc/self/mountinfo and the mount points it names). None when no
// limit is set or none can be read.
std::optional<std::uint64_t> CgroupMemoryLimit(const std::filesystem::path& root = "/");

// A limit as a cgroup file holds it: a decimal number of bytes, with or without a line break.
// None for "max" (v2's no limit), for values so large that they mean no limit (v1 writes one close
// to 2^63), and for anything that is not a number.
std::optional<std::uint64_t> ParseCgroupLimit(std::string_view text);

// The engine's budget for a machine with physicalBytes of memory (0 when unknown) in control
// groups that allow cgroupLimit: a quarter of the physical memory, at least 256 MiB and at most
// 4 GiB, and never more than half of the group's limit. The other half of a group's limit is for
// the rest of the process: its code and libraries, thread stacks, the encoders' buffers, what
// the C library's allocator keeps after a free, and the written images' page cache, which the
// kernel charges to the same group.
std::size_t EngineMemoryBudget(std::uint64_t physicalBytes,
                               std::optional<std::uint64_t> cgroupLimit);

} // namespace quorvane
