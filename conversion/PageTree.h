// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

// Within the engine: a PDF's page tree checked, and rebuilt in memory when it cannot be trusted,
// so that the pages that other readers draw are drawn here too. MuPDF finds a page by the /Count
// of each node of the tree, so a tree whose counts are wrong, whose /Kids loop or are missing, or
// that is missing altogether hides pages that are in the file.
//
// The rebuild gives the catalog a new /Pages node whose /Kids are the pages the tree still leads
// to, in its order, or, when it leads to none, every object of /Type /Page in object order. Each
// page takes over what it inherited (media box, crop box, rotation, resources) before it is
// moved under the new node. Only the document in memory changes; the same file always gives the
// same tree, so every copy of a document that a thread opens numbers its pages alike.

#include "conversion/MuPdfHandles.h"

namespace quorvane {

// How a document's page tree was found.
struct PageTreeCheck {
  int pageCount = 0;    // pages the document has now
  bool rebuilt = false; // the tree was replaced by one made from the pages found
  int pagesLost = 0;    // when rebuilt: entries of the old tree that led to no object
  int pagesCounted = 0; // when rebuilt: the pages that the old tree's top node counted
};

// Checks the page tree of pdf and rebuilds it when it is broken; runs MuPDF code that may throw,
// so call it inside fz_try (RunGuarded).
PageTreeCheck CheckPageTree(fz_context* ctx, pdf_document* pdf);

} // namespace quorvane
