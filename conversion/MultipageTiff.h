// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// One TIFF file holding every page of a document, built page by page from the single-page TIFF
// files that the workers encode (see WriteTiff): each page's compressed strips and fields are
// copied into the next directory as they are, without decoding them again, so that the memory
// used stays that of one page however many pages the file holds.
//
// The file is staged (see StagedFile) in the folder of its final name and only gets that name
// when Commit says so: a document stopped or failed on the way leaves nothing.

#include "storage/StagedFile.h"

#include <cstdio>
#include <memory>
#include <string>

namespace quorvane {

class MultipageTiff {
public:
  explicit MultipageTiff(std::string finalPath);
  // Discards the file unless it was committed.
  ~MultipageTiff();
  MultipageTiff(const MultipageTiff&) = delete;
  MultipageTiff& operator=(const MultipageTiff&) = delete;

  // Appends the single-page TIFF that page holds (read from its start) as the next page,
  // numbered pageNumber (from 0) of pageCount. False, with reason, when the page cannot be read
  // or the file written; the file is then no use and is discarded when this object goes.
  bool Append(std::FILE* page, int pageNumber, int pageCount, std::string& reason);
  int Pages() const { return pages_; }

  // Completes the file and gives it its final name, replacing what had that name; with
  // syncData its data reaches the disk first. False, with reason, when that fails; the staged
  // file is then removed.
  bool Commit(bool syncData, std::string& reason);
  // The errno of the step that failed, 0 when none is known.
  int Error() const { return error_; }
  const std::string& FinalPath() const { return finalPath_; }

private:
  struct Writer; // libtiff's handle on the staged file
  bool Start(std::string& reason);

  std::string finalPath_;
  StagedFile file_;
  std::unique_ptr<Writer> writer_;
  int pages_ = 0;
  int error_ = 0;
};

} // namespace quorvane
