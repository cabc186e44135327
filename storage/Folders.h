// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Making the folders of an output tree without leaving it.

#include <filesystem>

namespace quorvane {

// Makes every folder of relative beneath base that is missing, as mkdir -p would, but never
// follows a symbolic link below base and refuses "..", an absolute path and an empty part: the
// folder made is always inside base. False, with the errno in error (ELOOP or ENOTDIR where a
// link or a file stands in the way, EINVAL for a path that would leave base), when it cannot.
bool MakeFoldersBeneath(const std::filesystem::path& base, const std::filesystem::path& relative,
                        int& error);

} // namespace quorvane
