#pragma once
// What the PDF engine sets up once per process.
namespace norvanta::pdf::syntax {

// Builds the engine's process-wide state (qpdf's default logger, made on first use by whichever
// document comes first) on the calling thread, so that a server's request threads only ever
// share it and never race to make or release it. Call before threads open documents.
void StartEngine();

}  // namespace norvanta::pdf::syntax
