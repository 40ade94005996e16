/*
 * Asks qpdf for its default logger, purely to have it built.
 */
#include "pdf/syntax/engine_start.hpp"

#include <qpdf/QPDFLogger.hh>

namespace norvanta::pdf::syntax {

// The result can be dropped because qpdf keeps its own reference.
void StartEngine() { (void)QPDFLogger::defaultLogger(); }

}  // namespace norvanta::pdf::syntax
