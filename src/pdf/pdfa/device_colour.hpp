#pragma once
// Device colour in archival files: a page may paint in DeviceRGB or DeviceCMYK only when the
// PDF/A output intent's profile has that many components, or when a Default colour space of
// that family maps it to a device-independent one.
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>

namespace norvanta::pdf::pdfa {

// The component count of the PDF/A output intent's profile (3 when the document has none: the
// intent applying the profile adds is sRGB).
int OutputIntentComponents(QPDF& qpdf);

// The device colour spaces ("DeviceRGB", "DeviceCMYK") the document paints in, in content
// (operators, inline images) or in images, shadings and groups, that the output intent with
// `components` components does not cover and no Default colour space of the document maps.
// DeviceGray is covered by any output intent. A document a check cannot read counts as using
// nothing here; other steps report it.
std::vector<std::string> UncoveredDeviceColour(QPDF& qpdf, int components);

}  // namespace norvanta::pdf::pdfa
