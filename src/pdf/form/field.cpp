/*
 * Builds the field tree in one pass and answers questions about its fields. Form::Of walks /Fields
 * and /Kids with an explicit stack, appends each field to a shared deque and notes which node
 * holds each inheritable attribute. The getters read through those notes by way of Inherited, and
 * DefaultAppearance and Quadding fall back to the form dictionary. Values of the wrong type read
 * as empty, 0 or null depending on the getter.
 */
#include "pdf/form/field.hpp"

#include <set>

namespace norvanta::pdf::form {

namespace {

// The keys of the inheritable attributes, in the order of Field::Attribute.
constexpr const char* kInheritedKeys[] = {"/FT", "/Ff", "/V", "/DA", "/Q", "/Opt", "/MaxLen"};

}  // namespace

bool IsAnnotation(QPDFObjectHandle obj) {
  if (!obj.isDictionary()) return false;
  // A name under /Subtype is enough, even with /Kids present; the /Rect test serves dictionaries
  // without one.
  if (obj.getKey("/Subtype").isName()) return true;
  return obj.hasKey("/Rect") && !obj.hasKey("/Kids");
}

std::int64_t AnnotationFlags(QPDFObjectHandle annotation) {
  if (!annotation.isDictionary()) return 0;
  QPDFObjectHandle f = annotation.getKey("/F");
  return f.isInteger() ? f.getIntValue() : 0;
}

// The holder is fixed when the tree is built, but its value is read at each call. A new /V in the
// holder is seen at once; a key added to a node that had none is not, until Form::Of runs again.
QPDFObjectHandle Field::Inherited(Attribute attribute) const {
  const Field* holder = holders_[attribute];
  if (holder == nullptr) return QPDFObjectHandle::newNull();
  QPDFObjectHandle dict = holder->dict_;
  return dict.getKey(kInheritedKeys[attribute]);  // references resolve on access
}

std::string Field::Type() const {
  QPDFObjectHandle ft = Inherited(kType);
  return ft.isName() ? ft.getName() : std::string();
}

std::int64_t Field::Flags() const {
  QPDFObjectHandle ff = Inherited(kFlags);
  return ff.isInteger() ? ff.getIntValue() : 0;
}

QPDFObjectHandle Field::OwnValue() const { return Dict().getKey("/V"); }

QPDFObjectHandle Field::Value() const { return Inherited(kValue); }

std::string Field::ValueText() const {
  QPDFObjectHandle v = Value();
  if (v.isString()) return v.getUTF8Value();
  if (v.isName()) return v.getName().substr(1);
  return {};
}

QPDFObjectHandle Field::Options() const { return Inherited(kOptions); }

std::string Field::DefaultAppearance() const {
  QPDFObjectHandle form = form_;
  QPDFObjectHandle da = Inherited(kAppearance);
  if (!da.isString() && form.isDictionary()) da = form.getKey("/DA");
  return da.isString() ? da.getStringValue() : std::string();
}

int Field::Quadding() const {
  QPDFObjectHandle form = form_;
  QPDFObjectHandle q = Inherited(kQuadding);
  if (!q.isInteger() && form.isDictionary()) q = form.getKey("/Q");
  if (!q.isInteger()) return 0;
  long long v = q.getIntValue();
  // Anything but 1 or 2 counts as left-aligned.
  return v == 1 || v == 2 ? static_cast<int>(v) : 0;
}

int Field::MaxLength() const {
  QPDFObjectHandle m = Inherited(kMaxLength);
  if (!m.isInteger()) return 0;
  long long v = m.getIntValue();
  // Accepts 1 to 99999; other values read as 0, the same as no limit.
  return v > 0 && v < 100000 ? static_cast<int>(v) : 0;
}

// Names are gathered from this field up to the top and joined in reverse: "city" under "address"
// gives "address.city". Nodes without a /T string add nothing.
std::string Field::FullName() const {
  std::vector<std::string> parts;
  for (const Field* node = this; node != nullptr; node = node->parent_) {
    QPDFObjectHandle dict = node->dict_;
    QPDFObjectHandle t = dict.getKey("/T");
    if (t.isString()) parts.push_back(t.getUTF8Value());
  }
  std::string name;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    if (!name.empty()) name += ".";
    name += *it;
  }
  return name;
}

std::optional<Form> Form::Of(QPDF& q) {
  QPDFObjectHandle root = q.getRoot();
  QPDFObjectHandle acroform = root.getKey("/AcroForm");
  if (!acroform.isDictionary()) return std::nullopt;

  Form form;
  form.dict_ = acroform;
  form.owner_ = acroform.isIndirect() ? acroform : root;
  QPDFObjectHandle fields = acroform.getKey("/Fields");
  // A form without a /Fields array still exists but has no fields; HasFieldList tells it from one
  // with an empty list.
  if (!fields.isArray()) return form;

  // A node still to visit: a field, or a widget kid of `parent`, with the indirect object that
  // holds it. The stack gives the nodes in document order, parents before their kids, and the
  // tree may be of any depth.
  struct Pending {
    QPDFObjectHandle node;
    Field* parent;
    QPDFObjectHandle container;
    bool widget;
  };
  std::vector<Pending> pending;
  QPDFObjectHandle top_container = fields.isIndirect() ? fields : form.owner_;
  std::vector<QPDFObjectHandle> tops = fields.getArrayAsVector();
  // Pushed in reverse so that the first is popped first. With tops A and B, A's kids then land
  // above B and are visited before it.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) pending.push_back({*it, nullptr, top_container, false});

  std::set<QPDFObjGen> seen;
  // Growing a deque at its end leaves references to its elements valid. The parent, kid and holder
  // pointers depend on that; a vector would break them when it reallocates.
  std::deque<Field>& all = *form.all_;
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    QPDFObjectHandle node = next.node;
    if (!node.isDictionary()) continue;
    // An object reached twice keeps its first place only, so a widget listed under two fields
    // belongs to the one visited first. Direct objects have no number of their own to record.
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) continue;
    if (next.widget) {
      next.parent->widgets_.push_back(node);
      continue;
    }
    Field& field = all.emplace_back();
    field.dict_ = node;
    field.parent_ = next.parent;
    field.form_ = acroform;
    // A direct dictionary is written out as part of the object around it, so it takes the
    // container as its owner.
    field.owner_ = node.isIndirect() ? node : next.container;
    for (int a = 0; a < Field::kAttributeCount; ++a) {
      // getKey gives null for a missing key and for an explicit null alike, so both inherit.
      const bool own = !node.getKey(kInheritedKeys[a]).isNull();
      // The parent's entry is already final, as parents are visited first. If the parent has /FT
      // and the kid only /V, the kid's type is held by the parent and its value by itself.
      field.holders_[a] = own ? &field : next.parent != nullptr ? next.parent->holders_[a] : nullptr;
    }
    if (IsAnnotation(node)) field.widgets_.push_back(node);
    if (next.parent != nullptr) {
      next.parent->kids_.push_back(&field);
    } else {
      form.fields_.push_back(form.Share(&field));
    }
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (!kids.isArray()) continue;
    QPDFObjectHandle kid_container = kids.isIndirect() ? kids : field.owner_;
    std::vector<QPDFObjectHandle> items = kids.getArrayAsVector();
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
      QPDFObjectHandle kid = *it;
      if (!kid.isDictionary()) continue;
      // A kid with neither key that isn't an annotation either is left out of the tree.
      if (kid.hasKey("/T") || kid.hasKey("/Kids")) {
        pending.push_back({kid, &field, kid_container, false});
      } else if (IsAnnotation(kid)) {
        pending.push_back({kid, &field, kid_container, true});
      }
    }
  }
  return form;
}

std::shared_ptr<Field> Form::Share(Field* field) const {
  // Aliasing the tree's owner: the handle keeps every field alive, and the fields' links to each
  // other are plain pointers, so freeing the tree never recurses.
  return std::shared_ptr<Field>(all_, field);
}

bool Form::HasFieldList() const {
  QPDFObjectHandle dict = dict_;
  return dict.getKey("/Fields").isArray();
}

// The handles come in deque order, which is the order of the walk, and each shares ownership of
// the whole deque.
std::vector<std::shared_ptr<Field>> Form::AllFields() const {
  std::vector<std::shared_ptr<Field>> out;
  out.reserve(all_->size());
  for (Field& field : *all_) out.push_back(Share(&field));
  return out;
}

}  // namespace norvanta::pdf::form
