#pragma once
// Converting documents to PDF/A-2 with the external Ghostscript program.
//
// Each conversion works in a folder of its own under the system's temporary directory
// ("norvanta-cli" and a random part), removed when the conversion returns. The folder holds
// the pdfmark with the document's information (doc_info.pdf, PostScript text despite its name),
// the PDF/A prefix file (PDFA_def.ps) and the sRGB output profile (default_rgb.icc) that the
// prefix file names. Ghostscript (GS_PATH, else "gs" on the search path) runs there with
// -dSAFER and without a shell, reads the document on standard input and writes the converted
// document on standard output.
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/context/context.hpp"
#include "platform/result/result.hpp"

namespace norvanta::pdf::pdfa {

// The environment variable naming the Ghostscript program.
inline constexpr std::string_view kGhostscriptPathVariable = "GS_PATH";

// Converts the document (read from its current position to its end). Failures are structured
// errors: "unknown_error" for the temporary folder and its files, "unable_to_process_input_file"
// for a document whose information cannot be read and for a Ghostscript run that cannot start
// or fails.
Result<std::unique_ptr<std::istream>> MakePDFA(const Context& ctx, std::istream& document);

// The document's information dictionary as a DOCINFO pdfmark: "[ ", each entry as a key and a
// value in PostScript syntax, then " /DOCINFO pdfmark". Entries come in the dictionary's key
// order; indirect values are resolved; values that are not strings, numbers, names or booleans
// are left out. Strings and names are written escaped, so no document value can end the
// pdfmark or run as PostScript.
Result<std::string> extractDocInfo(const Context& ctx, std::string bytes);

// Creates (or truncates) the file and writes the content. Failures are logged with the path.
Status createFileWithContent(const Context& ctx, const std::filesystem::path& path, std::string_view content);

// The prefix file written as PDFA_def.ps.
std::string_view PdfaPrefixFile();

// The program and the arguments of a conversion in `folder`.
std::vector<std::string> GhostscriptCommand(const std::filesystem::path& folder);

}  // namespace norvanta::pdf::pdfa
