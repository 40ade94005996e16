#pragma once
// The interactive form of a document as a tree of fields.
//
// A node of the tree is a field when it is listed in the form's /Fields or is a kid with a
// partial name (/T) or kids of its own; a kid without either is a widget annotation of its
// parent. A field that is itself an annotation (its widget merged into it) is its own widget.
// Inheritable attributes (/FT, /Ff, /V, /DA, /Q, /Opt, /MaxLen) are looked up along the path
// from the form's root, not through /Parent, so broken back links don't matter; the tree notes,
// when it is made, which node on the path holds each of them, so a lookup costs the same at any
// depth. The tree is made without recursion and has no depth limit: each field object joins it
// once, which ends cycles and bounds it by the document's objects.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace norvanta::pdf::form {

// Field flags (/Ff) used here.
inline constexpr std::int64_t kFlagMultiline = 1 << 12;
inline constexpr std::int64_t kFlagPassword = 1 << 13;
inline constexpr std::int64_t kFlagNoToggleToOff = 1 << 14;
inline constexpr std::int64_t kFlagRadio = 1 << 15;
inline constexpr std::int64_t kFlagPushButton = 1 << 16;
inline constexpr std::int64_t kFlagCombo = 1 << 17;
inline constexpr std::int64_t kFlagMultiSelect = 1 << 21;
inline constexpr std::int64_t kFlagComb = 1 << 24;

// Annotation flags (/F) used here.
inline constexpr std::int64_t kAnnotationHidden = 2;
inline constexpr std::int64_t kAnnotationNoView = 32;

class Field {
 public:
  // The field's own dictionary.
  QPDFObjectHandle Dict() const { return dict_; }

  // "/Tx", "/Btn", "/Ch", "/Sig", or "" when no node on the path says.
  std::string Type() const;
  std::int64_t Flags() const;
  bool IsSignature() const { return Type() == "/Sig"; }
  bool IsText() const { return Type() == "/Tx"; }
  bool IsChoice() const { return Type() == "/Ch"; }
  bool IsComboBox() const { return IsChoice() && (Flags() & kFlagCombo) != 0; }
  bool IsPushButton() const { return Type() == "/Btn" && (Flags() & kFlagPushButton) != 0; }
  bool IsRadioButton() const { return Type() == "/Btn" && !IsPushButton() && (Flags() & kFlagRadio) != 0; }
  bool IsCheckBox() const { return Type() == "/Btn" && (Flags() & (kFlagPushButton | kFlagRadio)) == 0; }

  // The field's own /V, resolved; null when it has none.
  QPDFObjectHandle OwnValue() const;
  // /V as inherited along the path; null when no node has one.
  QPDFObjectHandle Value() const;
  // The value as text: a string's text (UTF-8), a name without its "/"; otherwise empty.
  std::string ValueText() const;
  // /Opt as inherited; null when absent.
  QPDFObjectHandle Options() const;
  // /DA of the field (inherited), else of the form; empty when none.
  std::string DefaultAppearance() const;
  // /Q as inherited: 0 left, 1 centred, 2 right.
  int Quadding() const;
  // /MaxLen as inherited; 0 when absent.
  int MaxLength() const;
  // Partial names joined with ".".
  std::string FullName() const;

  // Child fields (not widgets), in /Kids order; they live as long as the tree.
  const std::vector<const Field*>& Kids() const { return kids_; }
  bool HasKids() const { return !kids_.empty(); }
  // The field's widget annotations: itself when merged, then its widget kids.
  const std::vector<QPDFObjectHandle>& Widgets() const { return widgets_; }

  // The indirect object whose serialization holds this field's dictionary (itself when it
  // is indirect). A change to the field's entries is a change of this object.
  QPDFObjectHandle Owner() const { return owner_; }

 private:
  friend class Form;
  // The inheritable attributes, in the order of kInheritedKeys.
  enum Attribute { kType, kFlags, kValue, kAppearance, kQuadding, kOptions, kMaxLength, kAttributeCount };
  QPDFObjectHandle Inherited(Attribute attribute) const;

  QPDFObjectHandle dict_;
  const Field* parent_ = nullptr;
  // For each inheritable attribute, the nearest node on the path from the top-level field down
  // to this one that has it (this one included); null when none has.
  std::array<const Field*, kAttributeCount> holders_{};
  QPDFObjectHandle form_;
  QPDFObjectHandle owner_;
  std::vector<const Field*> kids_;
  std::vector<QPDFObjectHandle> widgets_;
};

class Form {
 public:
  // The document's form; none when the catalog has no /AcroForm dictionary.
  static std::optional<Form> Of(QPDF& q);

  QPDFObjectHandle Dict() const { return dict_; }
  // The indirect object that holds the form dictionary (the catalog when it is direct).
  QPDFObjectHandle Owner() const { return owner_; }
  bool HasFieldList() const;

  // The top-level fields, in /Fields order.
  const std::vector<std::shared_ptr<Field>>& Fields() const { return fields_; }
  // Every field of the tree, parents before their kids, in document order.
  std::vector<std::shared_ptr<Field>> AllFields() const;

 private:
  // A field handed out keeps the whole tree alive.
  std::shared_ptr<Field> Share(Field* field) const;

  QPDFObjectHandle dict_;
  QPDFObjectHandle owner_;
  // Every field, parents before their kids, in document order; the fields point at each other.
  std::shared_ptr<std::deque<Field>> all_ = std::make_shared<std::deque<Field>>();
  std::vector<std::shared_ptr<Field>> fields_;
};

// True for a dictionary that is an annotation (a widget): /Subtype, or a /Rect without /Kids.
bool IsAnnotation(QPDFObjectHandle obj);

// The annotation's /F flags; 0 when absent or not an integer.
std::int64_t AnnotationFlags(QPDFObjectHandle annotation);

}  // namespace norvanta::pdf::form
