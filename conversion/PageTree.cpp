// SPDX-License-Identifier: AGPL-3.0-or-later
#include "conversion/PageTree.h"

namespace quorvane {

// Everything here runs inside the caller's fz_try and leaves by longjmp on MuPDF errors: no C++
// object with a destructor may live in these frames, and what must be undone is undone in
// fz_always.

namespace {

// Deeper trees are treated as broken; real ones are a handful of levels deep.
constexpr int kDeepestPageTree = 64;

// What a walk of the page tree found.
struct TreeWalk {
  pdf_obj* pages = nullptr; // array of the page objects reached, in tree order
  pdf_obj* nodes = nullptr; // array of the inner nodes entered, to be unmarked again
  bool sound = true;        // every node as the format wants it, every /Count right
  int lost = 0;             // entries of /Kids that lead to no object
};

// MuPDF's own rule for telling an inner node from a page when /Type is missing.
bool IsInnerNode(fz_context* ctx, pdf_obj* node) {
  pdf_obj* type = pdf_dict_get(ctx, node, PDF_NAME(Type));
  if (type != nullptr)
    return pdf_name_eq(ctx, type, PDF_NAME(Pages)) != 0;
  return pdf_dict_get(ctx, node, PDF_NAME(Kids)) != nullptr &&
         pdf_dict_get(ctx, node, PDF_NAME(MediaBox)) == nullptr;
}

bool IsPageObject(fz_context* ctx, pdf_obj* object) {
  pdf_obj* type = pdf_dict_get(ctx, object, PDF_NAME(Type));
  return type == nullptr || pdf_name_eq(ctx, type, PDF_NAME(Page)) != 0;
}

// Collects the pages under node, each once, skipping whatever loops back or is no page.
void WalkNode(fz_context* ctx, pdf_obj* node, int depth, TreeWalk& walk) {
  pdf_obj* kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  const int kidCount = pdf_array_len(ctx, kids);
  const int before = pdf_array_len(ctx, walk.pages);
  if (kidCount == 0)
    walk.sound = false;
  for (int i = 0; i < kidCount; ++i) {
    pdf_obj* kid = pdf_array_get(ctx, kids, i);
    if (!pdf_is_dict(ctx, kid)) {
      walk.sound = false;
      walk.lost += pdf_is_null(ctx, kid) ? 1 : 0; // gone, or never there
    } else if (pdf_obj_marked(ctx, kid)) {
      walk.sound = false; // reached before: a loop or a repeat
    } else if (IsInnerNode(ctx, kid)) {
      pdf_array_push(ctx, walk.nodes, kid); // first: a mark must always be undone
      pdf_mark_obj(ctx, kid);
      if (depth < kDeepestPageTree)
        WalkNode(ctx, kid, depth + 1, walk);
      else
        walk.sound = false;
    } else if (IsPageObject(ctx, kid)) {
      pdf_array_push(ctx, walk.pages, kid);
      pdf_mark_obj(ctx, kid);
    } else {
      walk.sound = false;
    }
  }
  pdf_obj* count = pdf_dict_get(ctx, node, PDF_NAME(Count));
  if (!pdf_is_int(ctx, count) || pdf_to_int(ctx, count) != pdf_array_len(ctx, walk.pages) - before)
    walk.sound = false;
}

void UnmarkAll(fz_context* ctx, pdf_obj* array) {
  const int length = pdf_array_len(ctx, array);
  for (int i = 0; i < length; ++i)
    pdf_unmark_obj(ctx, pdf_array_get(ctx, array, i));
}

// Fills walk from the catalog's page tree.
void WalkPageTree(fz_context* ctx, pdf_document* pdf, TreeWalk& walk) {
  pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, pdf), PDF_NAME(Root));
  pdf_obj* top = pdf_dict_get(ctx, root, PDF_NAME(Pages));
  if (!pdf_is_dict(ctx, top)) {
    walk.sound = false;
    return;
  }
  pdf_array_push(ctx, walk.nodes, top);
  fz_try(ctx) {
    pdf_mark_obj(ctx, top);
    if (IsInnerNode(ctx, top)) {
      WalkNode(ctx, top, 0, walk);
    } else {
      walk.sound = false; // the catalog points straight at a page
      pdf_array_push(ctx, walk.pages, top);
    }
  }
  fz_always(ctx) {
    UnmarkAll(ctx, walk.nodes);
    UnmarkAll(ctx, walk.pages);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
}

// Every object of /Type /Page in the file, in object order; objects that cannot be read are
// passed over.
void FindPageObjects(fz_context* ctx, pdf_document* pdf, pdf_obj* pages) {
  const int objects = pdf_xref_len(ctx, pdf);
  for (int number = 1; number < objects; ++number) {
    pdf_obj* object = nullptr;
    fz_try(ctx) {
      object = pdf_load_object(ctx, pdf, number);
      pdf_obj* type = pdf_dict_get(ctx, object, PDF_NAME(Type));
      if (pdf_is_dict(ctx, object) && pdf_name_eq(ctx, type, PDF_NAME(Page)))
        pdf_array_push_drop(ctx, pages, pdf_new_indirect(ctx, pdf, number, 0));
    }
    fz_always(ctx) {
      pdf_drop_obj(ctx, object);
    }
    fz_catch(ctx) {
      if (fz_caught(ctx) == FZ_ERROR_MEMORY || fz_caught(ctx) == FZ_ERROR_ABORT)
        fz_rethrow(ctx);
    }
  }
}

// Gives the catalog a new page tree of one node over pages.
void ReplacePageTree(fz_context* ctx, pdf_document* pdf, pdf_obj* pages) {
  pdf_obj* node = pdf_add_new_dict(ctx, pdf, 3);
  fz_try(ctx) {
    pdf_dict_put(ctx, node, PDF_NAME(Type), PDF_NAME(Pages));
    pdf_dict_put(ctx, node, PDF_NAME(Kids), pages);
    pdf_dict_put_int(ctx, node, PDF_NAME(Count), pdf_array_len(ctx, pages));
    const int pageCount = pdf_array_len(ctx, pages);
    for (int i = 0; i < pageCount; ++i) {
      pdf_obj* page = pdf_array_get(ctx, pages, i);
      fz_try(ctx) {
        pdf_flatten_inheritable_page_items(ctx, page);
      }
      fz_catch(ctx) {
        // A loop among its old parents: the page keeps only what it holds itself.
        if (fz_caught(ctx) == FZ_ERROR_MEMORY || fz_caught(ctx) == FZ_ERROR_ABORT)
          fz_rethrow(ctx);
      }
      pdf_dict_put(ctx, page, PDF_NAME(Parent), node);
    }
    pdf_obj* trailer = pdf_trailer(ctx, pdf);
    pdf_obj* root = pdf_dict_get(ctx, trailer, PDF_NAME(Root));
    if (!pdf_is_dict(ctx, root)) {
      pdf_dict_put_drop(ctx, trailer, PDF_NAME(Root), pdf_add_new_dict(ctx, pdf, 2));
      root = pdf_dict_get(ctx, trailer, PDF_NAME(Root));
    }
    pdf_dict_put(ctx, root, PDF_NAME(Type), PDF_NAME(Catalog));
    pdf_dict_put(ctx, root, PDF_NAME(Pages), node);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, node);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
}

// Walks the tree into walk's arrays, which the caller drops.
void Walk(fz_context* ctx, pdf_document* pdf, TreeWalk& walk) {
  walk.pages = pdf_new_array(ctx, pdf, 16);
  walk.nodes = pdf_new_array(ctx, pdf, 4);
  WalkPageTree(ctx, pdf, walk);
}

} // namespace

PageTreeCheck CheckPageTree(fz_context* ctx, pdf_document* pdf) {
  PageTreeCheck check;
  TreeWalk walk;
  fz_try(ctx) {
    Walk(ctx, pdf, walk);
    if (pdf_array_len(ctx, walk.pages) == 0 && !pdf->repair_attempted) {
      // A damaged file often hides its pages from the tree until its objects are found again.
      pdf_drop_obj(ctx, walk.pages);
      pdf_drop_obj(ctx, walk.nodes);
      walk = TreeWalk();
      fz_try(ctx) {
        pdf_repair_xref(ctx, pdf);
        pdf_repair_obj_stms(ctx, pdf);
      }
      fz_catch(ctx) {
        // Beyond repair: what the objects read so far hold is all there is.
        if (fz_caught(ctx) == FZ_ERROR_MEMORY || fz_caught(ctx) == FZ_ERROR_ABORT)
          fz_rethrow(ctx);
      }
      Walk(ctx, pdf, walk);
    }
    if (walk.sound && pdf_array_len(ctx, walk.pages) > 0) {
      check.pageCount = pdf_count_pages(ctx, pdf);
    } else {
      if (pdf_array_len(ctx, walk.pages) == 0)
        FindPageObjects(ctx, pdf, walk.pages);
      if (pdf_array_len(ctx, walk.pages) > 0) {
        check.pagesCounted = pdf_count_pages(ctx, pdf);
        ReplacePageTree(ctx, pdf, walk.pages);
        check.rebuilt = true;
        check.pagesLost = walk.lost;
        check.pageCount = pdf_count_pages(ctx, pdf);
      }
    }
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, walk.pages);
    pdf_drop_obj(ctx, walk.nodes);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
  return check;
}

} // namespace quorvane
