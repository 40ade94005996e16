#include "pdf/form/field.hpp"

#include <functional>
#include <set>

namespace norvanta::pdf::form {

namespace {

// Deeper trees than this are malformed (or cycles through direct objects).
constexpr size_t kMaxDepth = 64;

}  // namespace

bool IsAnnotation(QPDFObjectHandle obj) {
  if (!obj.isDictionary()) return false;
  if (obj.getKey("/Subtype").isName()) return true;
  return obj.hasKey("/Rect") && !obj.hasKey("/Kids");
}

std::int64_t AnnotationFlags(QPDFObjectHandle annotation) {
  if (!annotation.isDictionary()) return 0;
  QPDFObjectHandle f = annotation.getKey("/F");
  return f.isInteger() ? f.getIntValue() : 0;
}

QPDFObjectHandle Field::Inherited(const std::string& key) const {
  for (auto it = path_.rbegin(); it != path_.rend(); ++it) {
    QPDFObjectHandle node = *it;
    QPDFObjectHandle v = node.getKey(key);
    if (!v.isNull()) return v;  // references resolve on access
  }
  return QPDFObjectHandle::newNull();
}

std::string Field::Type() const {
  QPDFObjectHandle ft = Inherited("/FT");
  return ft.isName() ? ft.getName() : std::string();
}

std::int64_t Field::Flags() const {
  QPDFObjectHandle ff = Inherited("/Ff");
  return ff.isInteger() ? ff.getIntValue() : 0;
}

QPDFObjectHandle Field::OwnValue() const { return Dict().getKey("/V"); }

QPDFObjectHandle Field::Value() const { return Inherited("/V"); }

std::string Field::ValueText() const {
  QPDFObjectHandle v = Value();
  if (v.isString()) return v.getUTF8Value();
  if (v.isName()) return v.getName().substr(1);
  return {};
}

QPDFObjectHandle Field::Options() const { return Inherited("/Opt"); }

std::string Field::DefaultAppearance() const {
  QPDFObjectHandle form = form_;
  QPDFObjectHandle da = Inherited("/DA");
  if (!da.isString() && form.isDictionary()) da = form.getKey("/DA");
  return da.isString() ? da.getStringValue() : std::string();
}

int Field::Quadding() const {
  QPDFObjectHandle form = form_;
  QPDFObjectHandle q = Inherited("/Q");
  if (!q.isInteger() && form.isDictionary()) q = form.getKey("/Q");
  if (!q.isInteger()) return 0;
  long long v = q.getIntValue();
  return v == 1 || v == 2 ? static_cast<int>(v) : 0;
}

int Field::MaxLength() const {
  QPDFObjectHandle m = Inherited("/MaxLen");
  if (!m.isInteger()) return 0;
  long long v = m.getIntValue();
  return v > 0 && v < 100000 ? static_cast<int>(v) : 0;
}

std::string Field::FullName() const {
  std::string name;
  for (QPDFObjectHandle node : path_) {
    QPDFObjectHandle t = node.getKey("/T");
    if (!t.isString()) continue;
    if (!name.empty()) name += ".";
    name += t.getUTF8Value();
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
  if (!fields.isArray()) return form;

  std::set<QPDFObjGen> seen;
  std::function<std::shared_ptr<Field>(QPDFObjectHandle, const std::vector<QPDFObjectHandle>&, QPDFObjectHandle)>
      build = [&](QPDFObjectHandle node, const std::vector<QPDFObjectHandle>& parents,
                  QPDFObjectHandle container) -> std::shared_ptr<Field> {
    if (!node.isDictionary() || parents.size() >= kMaxDepth) return nullptr;
    if (node.isIndirect() && !seen.insert(node.getObjGen()).second) return nullptr;
    auto field = std::make_shared<Field>();
    field->path_ = parents;
    field->path_.push_back(node);
    field->form_ = acroform;
    field->owner_ = node.isIndirect() ? node : container;
    if (IsAnnotation(node)) field->widgets_.push_back(node);
    QPDFObjectHandle kids = node.getKey("/Kids");
    if (kids.isArray()) {
      QPDFObjectHandle kid_container = kids.isIndirect() ? kids : field->owner_;
      for (QPDFObjectHandle kid : kids.aitems()) {
        if (!kid.isDictionary()) continue;
        if (kid.hasKey("/T") || kid.hasKey("/Kids")) {
          if (auto child = build(kid, field->path_, kid_container)) {
            field->kids_.push_back(std::move(child));
          }
        } else if (IsAnnotation(kid)) {
          if (kid.isIndirect() && !seen.insert(kid.getObjGen()).second) continue;
          field->widgets_.push_back(kid);
        }
      }
    }
    return field;
  };

  QPDFObjectHandle container = fields.isIndirect() ? fields : form.owner_;
  for (QPDFObjectHandle top : fields.aitems()) {
    if (auto field = build(top, {}, container)) form.fields_.push_back(std::move(field));
  }
  return form;
}

bool Form::HasFieldList() const {
  QPDFObjectHandle dict = dict_;
  return dict.getKey("/Fields").isArray();
}

std::vector<std::shared_ptr<Field>> Form::AllFields() const {
  std::vector<std::shared_ptr<Field>> all;
  std::function<void(const std::shared_ptr<Field>&)> add = [&](const std::shared_ptr<Field>& f) {
    all.push_back(f);
    for (const auto& kid : f->Kids()) add(kid);
  };
  for (const auto& f : fields_) add(f);
  return all;
}

}  // namespace norvanta::pdf::form
