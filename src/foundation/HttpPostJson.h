#pragma once

#include <QString>

// Posts body to url with "Content-Type: application/json" and returns the answer body (empty when
// nothing came back). httpStatus receives the HTTP status, 0 when there was no answer. The exchange
// is bounded by a connect time-out and a total time-out.
QString HttpPostJson(const QString& url, const QString& body, long* httpStatus = nullptr, int timeoutMs = 30000);
