/*
 * Turns chosen form fields into fixed page content and removes them from the interactive form.
 * FlattenFields first plans an appearance for the chosen fields' widgets, then draws them page by
 * page and drops them from /Annots, and last prunes the field tree. The plan, keyed by object
 * number, links the first two steps, while the set of flattened widgets carries over to the
 * pruning. PageDrawing collects a page's drawings and writes them in one go with Finish. The
 * result lists the changed pages and objects and tells whether any top-level field is left.
 */
#include "pdf/form/flatten_fields.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include <fmt/format.h>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

namespace norvanta::pdf::form {

namespace {

// What to do with one widget. Without an appearance it is still taken off its page, just not
// drawn.
struct Planned {
  const Field* field = nullptr;
  std::optional<AppearanceDict> appearance;
};

std::array<double, 6> MatrixOf(QPDFObjectHandle array) {
  std::array<double, 6> m{1, 0, 0, 1, 0, 0};
  if (!array.isArray() || array.getArrayNItems() != 6) return m;
  for (int i = 0; i < 6; ++i) {
    QPDFObjectHandle v = array.getArrayItem(i);
    // One bad entry discards the whole matrix, so a half-read one is never used.
    if (!v.isNumber() || !std::isfinite(v.getNumericValue())) return {1, 0, 0, 1, 0, 0};
    m[i] = v.getNumericValue();
  }
  return m;
}

// The "cm" operands that put the appearance (box and matrix) onto the annotation's rectangle:
// the box, transformed by the matrix, is scaled and moved onto the rectangle. None when either
// has no area.
std::optional<std::array<double, 6>> Placement(const std::array<double, 4>& bbox, const std::array<double, 6>& m,
                                               const std::array<double, 4>& rect) {
  double xs[4], ys[4];
  const double corners[4][2] = {{bbox[0], bbox[1]}, {bbox[2], bbox[1]}, {bbox[0], bbox[3]}, {bbox[2], bbox[3]}};
  // All four corners are needed, since a rotating matrix changes which of them are the extremes. A
  // box 0 0 20 100 under {0, 1, -1, 0, 100, 0} covers 0 to 100 by 0 to 20; on the rectangle 50 50
  // 150 70 that gives scale 1 and an offset of 50, 50.
  for (int i = 0; i < 4; ++i) {
    xs[i] = m[0] * corners[i][0] + m[2] * corners[i][1] + m[4];
    ys[i] = m[1] * corners[i][0] + m[3] * corners[i][1] + m[5];
  }
  double tx0 = *std::min_element(xs, xs + 4), tx1 = *std::max_element(xs, xs + 4);
  double ty0 = *std::min_element(ys, ys + 4), ty1 = *std::max_element(ys, ys + 4);
  double rx0 = std::min(rect[0], rect[2]), rx1 = std::max(rect[0], rect[2]);
  double ry0 = std::min(rect[1], rect[3]), ry1 = std::max(rect[1], rect[3]);
  if (tx1 - tx0 <= 0 || ty1 - ty0 <= 0 || rx1 - rx0 <= 0 || ry1 - ry0 <= 0) return std::nullopt;
  double sx = (rx1 - rx0) / (tx1 - tx0);
  double sy = (ry1 - ry0) / (ty1 - ty0);
  // The appearance's own matrix isn't multiplied in, because the Do operator applies a form
  // XObject's /Matrix itself.
  return std::array<double, 6>{sx, 0, 0, sy, rx0 - tx0 * sx, ry0 - ty0 * sy};
}

// One page's drawings: new XObject names are chosen beside the page's existing ones.
class PageDrawing {
 public:
  // Resources may be inherited or shared with other pages, so both dictionaries are shallow copies
  // and adding names here leaves the others alone.
  PageDrawing(QPDF& q, QPDFPageObjectHelper page) : q_(q), page_(page) {
    QPDFObjectHandle resources = page_.getAttribute("/Resources", false);
    resources_ = resources.isDictionary() ? resources.shallowCopy() : QPDFObjectHandle::newDictionary();
    QPDFObjectHandle xobjects = resources_.getKey("/XObject");
    xobjects_ = xobjects.isDictionary() ? xobjects.shallowCopy() : QPDFObjectHandle::newDictionary();
  }

  void Draw(QPDFObjectHandle xobject, const std::array<double, 6>& cm) {
    std::string name;
    do {
      name = fmt::format("/FlatField{}", ++counter_);
    } while (xobjects_.hasKey(name));
    xobjects_.replaceKey(name, xobject);
    // Each drawing has its own q/Q pair, so one cm doesn't add to the next.
    content_ += "q\n";
    for (double v : cm) content_ += FormatNumber(v) + " ";
    content_ += fmt::format("cm\n{} Do\nQ\n", name);
  }

  // Writes the drawings into the page: resources, and the content wrapped in q/Q.
  void Finish() {
    // With nothing drawn, the page's resources and contents stay as they were.
    if (content_.empty()) return;
    QPDFObjectHandle page = page_.getObjectHandle();
    resources_.replaceKey("/XObject", xobjects_);
    page.replaceKey("/Resources", resources_);
    QPDFObjectHandle contents = QPDFObjectHandle::newArray();
    QPDFObjectHandle old = page.getKey("/Contents");
    std::vector<QPDFObjectHandle> streams;
    if (old.isStream()) streams.push_back(old);
    if (old.isArray()) {
      for (QPDFObjectHandle s : old.aitems()) {
        if (s.isStream()) streams.push_back(s);
      }
    }
    // The old content is enclosed in q and Q so that its graphics state doesn't shift or recolour
    // the drawings. The old streams are reused unchanged, as other pages may share them. The
    // newline before Q keeps it apart from the last old token.
    if (!streams.empty()) {
      contents.appendItem(q_.newStream("q\n"));
      for (auto& s : streams) contents.appendItem(s);
      contents.appendItem(NewFlateStream(q_, "\nQ\n" + content_));
    } else {
      contents.appendItem(NewFlateStream(q_, content_));
    }
    page.replaceKey("/Contents", contents);
  }

 private:
  QPDF& q_;
  QPDFPageObjectHelper page_;
  QPDFObjectHandle resources_;
  QPDFObjectHandle xobjects_;
  std::string content_;
  int counter_ = 0;
};

// Objects by identity: indirect ones by number, direct ones by the object their handle points
// at, which is what isSameObjectAs compares. Both are hashed, so a form with many direct widgets
// is pruned in linear time. The set holds the direct handles, so no address is reused while it
// lives.
class ObjectSet {
 public:
  void Add(QPDFObjectHandle obj) {
    if (obj.isIndirect()) {
      indirect_.insert(obj.getObjGen());
    } else if (direct_.insert(obj.getObjectPtr()).second) {
      held_.push_back(obj);
    }
  }
  bool Contains(QPDFObjectHandle obj) const {
    if (obj.isIndirect()) return indirect_.contains(obj.getObjGen());
    return direct_.contains(obj.getObjectPtr());
  }

 private:
  std::set<QPDFObjGen> indirect_;
  std::unordered_set<const void*> direct_;
  std::vector<QPDFObjectHandle> held_;
};

}  // namespace

Result<FlattenResult> FlattenFields(QPDF& q, const Form& form, AppearanceGenerator& generator,
                                    const FieldFilter& filter) {
  FlattenResult result;
  try {
    // 1. The fields to flatten, and the appearance of each of their widgets.
    std::set<const Field*> chosen;
    // This vector owns the fields while `chosen` and `plan` hold plain pointers to them, so it has
    // to live until the end.
    std::vector<std::shared_ptr<Field>> all = form.AllFields();
    for (const auto& field : all) {
      if (filter(*field)) chosen.insert(field.get());
    }
    std::map<QPDFObjGen, Planned> plan;
    ObjectSet flattened_widgets;
    for (const auto& field : all) {
      if (!chosen.contains(field.get())) continue;
      for (QPDFObjectHandle widget : field->Widgets()) {
        // Added before the check for direct objects, so that a direct widget is also dropped from
        // its field's /Kids in step 3.
        flattened_widgets.Add(widget);
        if (!widget.isIndirect()) continue;  // can't be listed in a page's /Annots
        // All appearances are planned before the first page is rewritten, so a generator's error
        // is returned before step 2 changes a page.
        auto appearance = NV_TRY(generator.GenerateAppearanceDict(form, *field, widget));
        plan[widget.getObjGen()] = Planned{field.get(), std::move(appearance)};
      }
    }

    // 2. Draw them into their pages and take them out of the annotations.
    std::set<QPDFObjGen> fixed_streams;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(q).getAllPages()) {
      QPDFObjectHandle page_obj = page.getObjectHandle();
      QPDFObjectHandle annots = page_obj.getKey("/Annots");
      if (!annots.isArray()) continue;
      QPDFObjectHandle kept = QPDFObjectHandle::newArray();
      PageDrawing drawing(q, page);
      bool changed = false;
      for (QPDFObjectHandle annot : annots.aitems()) {
        // Direct annotations can't be in the plan, which is keyed by object number, so they are
        // kept.
        auto it = annot.isIndirect() ? plan.find(annot.getObjGen()) : plan.end();
        if (it == plan.end()) {
          kept.appendItem(annot);
          continue;
        }
        // Set before the checks below, because a hidden or undrawable widget still leaves /Annots.
        changed = true;
        const Planned& planned = it->second;
        if ((AnnotationFlags(annot) & (kAnnotationHidden | kAnnotationNoView)) != 0) continue;
        if (!planned.appearance) continue;
        const Appearance* chosen_appearance = planned.appearance->Select(annot, *planned.field);
        if (chosen_appearance == nullptr) continue;
        auto rect = ReadRectangle(annot.getKey("/Rect"));
        std::optional<std::array<double, 4>> bbox = chosen_appearance->BBox;
        std::array<double, 6> matrix = chosen_appearance->Matrix;
        // An existing appearance has its box and matrix in its stream's dictionary; a new one
        // carries them in its own fields.
        if (!chosen_appearance->IsNew()) {
          QPDFObjectHandle stream = chosen_appearance->Stream;
          QPDFObjectHandle dict = stream.getDict();
          bbox = ReadRectangle(dict.getKey("/BBox"));
          matrix = MatrixOf(dict.getKey("/Matrix"));
        }
        if (!rect || !bbox) continue;
        auto cm = Placement(*bbox, matrix, *rect);
        if (!cm) continue;
        bool fixed = false;
        // Materialize runs after the placement is known, so widgets that can't be placed don't
        // reach it.
        auto xobject = NV_TRY(Materialize(q, *chosen_appearance, &fixed));
        if (fixed && fixed_streams.insert(xobject.getObjGen()).second) {  // once per stream
          result.Changed.push_back(xobject);
        }
        drawing.Draw(xobject, *cm);
        ++result.Drawn;
      }
      // Pages without a flattened widget are neither rewritten nor reported. A page whose widgets
      // were removed but not drawn is reported, as its /Annots changed.
      if (!changed) continue;
      drawing.Finish();
      if (kept.getArrayNItems() == 0) {
        page_obj.removeKey("/Annots");
      } else {
        page_obj.replaceKey("/Annots", kept);
      }
      result.Pages.push_back(page_obj);
    }

    // 3. Take the fields out of the form. A parent goes once none of its kids remain.
    ObjectSet changed_set;
    auto note_changed = [&](QPDFObjectHandle obj) {
      if (changed_set.Contains(obj)) return;
      changed_set.Add(obj);
      result.Changed.push_back(obj);
    };
    // Whether a field goes, once each of its kids was asked.
    std::unordered_set<const Field*> gone;
    // Relies on `gone` already holding the answer for each kid, so it must run on the kids first.
    // A true result leaves it to the caller to unlink the field from its parent.
    auto prune_one = [&](const Field& field) -> bool {
      ObjectSet removed_kids, field_kids;
      for (const Field* kid : field.Kids()) {
        field_kids.Add(kid->Dict());
        if (gone.contains(kid)) removed_kids.Add(kid->Dict());
      }
      bool is_chosen = chosen.contains(&field);
      QPDFObjectHandle kids = field.Dict().getKey("/Kids");
      if (kids.isArray()) {
        QPDFObjectHandle left = QPDFObjectHandle::newArray();
        int fields_left = 0;
        bool dropped = false;
        for (QPDFObjectHandle kid : kids.aitems()) {
          // /Kids may mix child fields and plain widgets. Child fields go by their own answer;
          // widgets go when this field was chosen and they were flattened.
          bool gone = removed_kids.Contains(kid) || (is_chosen && flattened_widgets.Contains(kid));
          if (gone) {
            dropped = true;
            continue;
          }
          left.appendItem(kid);
          if (field_kids.Contains(kid)) ++fields_left;
        }
        // A chosen field with a child field left has to stay as that child's parent. For example,
        // with two child fields of which one goes, it stays with a /Kids array of one.
        if (is_chosen && fields_left == 0) {
          ++result.RemovedFields;
          return true;
        }
        if (dropped) {
          field.Dict().replaceKey("/Kids", left);
          note_changed(field.Owner());
        }
        return false;
      }
      // Without a /Kids array nothing can hold the field back, so being chosen decides.
      if (is_chosen) ++result.RemovedFields;
      return is_chosen;
    };
    // A field's kids before the field, in /Kids order, on a stack of its own: trees of any depth.
    auto prune = [&](const Field& top) -> bool {
      struct Step {
        const Field* field;
        std::size_t next_kid;
      };
      std::vector<Step> steps{{&top, 0}};
      while (!steps.empty()) {
        Step& step = steps.back();
        // next_kid is advanced before the push, and the loop restarts right after it, because
        // push_back may move the steps and leave the reference `step` dangling.
        if (step.next_kid < step.field->Kids().size()) {
          const Field* kid = step.field->Kids()[step.next_kid++];
          steps.push_back({kid, 0});
          continue;
        }
        // Reached once the field's kids are all done, which is the order prune_one needs.
        if (prune_one(*step.field)) gone.insert(step.field);
        steps.pop_back();
      }
      return gone.contains(&top);
    };

    QPDFObjectHandle fields = form.Dict().getKey("/Fields");
    if (fields.isArray()) {
      ObjectSet removed;
      bool any_removed = false;
      // Every top-level field is pruned before /Fields is filtered, so changes deeper in a tree
      // are made even where the top field stays.
      for (const auto& field : form.Fields()) {
        if (prune(*field)) {
          removed.Add(field->Dict());
          any_removed = true;
        }
      }
      QPDFObjectHandle left = QPDFObjectHandle::newArray();
      for (QPDFObjectHandle f : fields.aitems()) {
        if (!removed.Contains(f)) left.appendItem(f);
      }
      // The array is replaced just when something went, so an unaffected form isn't reported as
      // changed. `left` is built either way, as the emptiness test below counts it.
      if (any_removed) {
        form.Dict().replaceKey("/Fields", left);
        note_changed(form.Owner());
      }
      result.FormEmpty = left.getArrayNItems() == 0;
    } else {
      result.FormEmpty = true;
    }
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return result;
}

}  // namespace norvanta::pdf::form
