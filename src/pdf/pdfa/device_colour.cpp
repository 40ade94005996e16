#include "pdf/pdfa/device_colour.hpp"

#include <set>

#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include "pdf/syntax/content_stream.hpp"

namespace norvanta::pdf::pdfa {

namespace {

constexpr int kMaxColourSpaceDepth = 32;

// The families a colour space value names: "DeviceRGB" and "DeviceCMYK", also as the base of
// an Indexed space and the alternate of a Separation or DeviceN space; inline images' short
// names ("RGB", "CMYK") too.
void Families(QPDFObjectHandle space, std::set<std::string>& out, int depth = 0) {
  if (depth > kMaxColourSpaceDepth) return;
  if (space.isName()) {
    const std::string name = space.getName();
    if (name == "/DeviceRGB" || name == "/RGB") out.insert("DeviceRGB");
    if (name == "/DeviceCMYK" || name == "/CMYK") out.insert("DeviceCMYK");
    return;
  }
  if (!space.isArray() || space.getArrayNItems() == 0) return;
  QPDFObjectHandle kind = space.getArrayItem(0);
  if (kind.isNameAndEquals("/Indexed") || kind.isNameAndEquals("/I")) {
    Families(space.getArrayItem(1), out, depth + 1);
  } else if (kind.isNameAndEquals("/Separation")) {
    Families(space.getArrayItem(2), out, depth + 1);
  } else if (kind.isNameAndEquals("/DeviceN")) {
    Families(space.getArrayItem(2), out, depth + 1);
  } else if (kind.isNameAndEquals("/Pattern") && space.getArrayNItems() > 1) {
    Families(space.getArrayItem(1), out, depth + 1);
  }
}

// Colour operators and spaces named in content: "k"/"K" paint in DeviceCMYK, "rg"/"RG" in
// DeviceRGB; "cs"/"CS" name a space directly or through the resources' /ColorSpace.
void ContentFamilies(const std::string& content, QPDFObjectHandle resources, std::set<std::string>& out) {
  auto ops = syntax::ParseContent(content);
  if (!ops) return;
  QPDFObjectHandle named = resources.isDictionary() ? resources.getKey("/ColorSpace") : QPDFObjectHandle();
  for (syntax::Operation& op : *ops) {
    if (op.op == "k" || op.op == "K") out.insert("DeviceCMYK");
    if (op.op == "rg" || op.op == "RG") out.insert("DeviceRGB");
    if ((op.op == "cs" || op.op == "CS") && op.operands.size() == 1 && op.operands[0].isName()) {
      Families(op.operands[0], out);
      if (named.isDictionary()) Families(named.getKey(op.operands[0].getName()), out);
    }
    if (op.op == "BI") {
      for (std::size_t i = 0; i + 1 < op.operands.size(); i += 2) {
        QPDFObjectHandle key = op.operands[i];
        if (!key.isNameAndEquals("/CS") && !key.isNameAndEquals("/ColorSpace")) continue;
        QPDFObjectHandle value = op.operands[i + 1];
        Families(value, out);
        if (value.isName() && named.isDictionary()) Families(named.getKey(value.getName()), out);
      }
    }
  }
}

// The device families that resources map to device-independent spaces (/DefaultRGB, ...).
void NoteDefaults(QPDFObjectHandle resources, std::set<std::string>& defaults) {
  if (!resources.isDictionary()) return;
  QPDFObjectHandle spaces = resources.getKey("/ColorSpace");
  if (!spaces.isDictionary()) return;
  if (spaces.hasKey("/DefaultRGB")) defaults.insert("DeviceRGB");
  if (spaces.hasKey("/DefaultCMYK")) defaults.insert("DeviceCMYK");
}

std::string StreamText(QPDFObjectHandle stream) {
  try {
    auto data = stream.getStreamData(qpdf_dl_all);
    return std::string(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace

int OutputIntentComponents(QPDF& qpdf) {
  QPDFObjectHandle intents = qpdf.getRoot().getKey("/OutputIntents");
  if (!intents.isArray()) return 3;
  for (QPDFObjectHandle intent : intents.getArrayAsVector()) {
    if (!intent.getKey("/S").isNameAndEquals("/GTS_PDFA1")) continue;
    QPDFObjectHandle profile = intent.getKey("/DestOutputProfile");
    if (profile.isStream() && profile.getDict().getKey("/N").isInteger()) {
      return profile.getDict().getKey("/N").getIntValueAsInt();
    }
  }
  return 3;
}

std::vector<std::string> UncoveredDeviceColour(QPDF& qpdf, int components) {
  std::set<std::string> used;
  std::set<std::string> defaults;  // "DeviceRGB" when some resources set /DefaultRGB, ...
  for (QPDFObjectHandle object : qpdf.getAllObjects()) {
    QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
    if (!dict.isDictionary()) continue;
    // Images, shadings and transparency groups name their space; resources may map the
    // device families to device-independent ones.
    if (dict.getKey("/Subtype").isNameAndEquals("/Image") || dict.hasKey("/ShadingType")) {
      Families(dict.getKey("/ColorSpace"), used);
    }
    if (dict.getKey("/S").isNameAndEquals("/Transparency")) Families(dict.getKey("/CS"), used);
    NoteDefaults(dict, defaults);
    NoteDefaults(dict.getKey("/Resources"), defaults);
    // Form XObjects and tiling patterns carry content of their own.
    const bool tiling = dict.getKey("/PatternType").isInteger() && dict.getKey("/PatternType").getIntValue() == 1;
    if (object.isStream() && (dict.getKey("/Subtype").isNameAndEquals("/Form") || tiling)) {
      ContentFamilies(StreamText(object), dict.getKey("/Resources"), used);
    }
  }
  for (QPDFPageObjectHelper page : QPDFPageDocumentHelper(qpdf).getAllPages()) {
    auto content = syntax::PageContent(page.getObjectHandle());
    QPDFObjectHandle resources = page.getAttribute("/Resources", false);
    NoteDefaults(resources, defaults);
    if (content) ContentFamilies(*content, resources, used);
  }
  std::vector<std::string> uncovered;
  for (const std::string& family : used) {
    const bool intent_covers =
        (family == "DeviceRGB" && components == 3) || (family == "DeviceCMYK" && components == 4);
    if (!intent_covers && !defaults.contains(family)) uncovered.push_back(family);
  }
  return uncovered;
}

}  // namespace norvanta::pdf::pdfa
