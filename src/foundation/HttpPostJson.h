#pragma once

#include <QString>

// Posts body to url with "Content-Type: application/json" and returns the answer body (empty when
// nothing came back). httpStatus receives the HTTP status, 0 when there was no answer. The exchange
// follows no redirect and has the HTTP client's rules: time-outs (timeoutMs for the whole of it) and
// a cap on the answer's size.
QString HttpPostJson(const QString& url, const QString& body, long* httpStatus = nullptr, int timeoutMs = 30000);
