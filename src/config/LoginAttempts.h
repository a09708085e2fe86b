#pragma once

#include <QString>

class ProvisioningData;

// The rules of the provisioning login: an attempt needs both fields, each OK makes one exchange,
// and start-up goes on only when the last attempt succeeded (never with the partial account of a
// failed one).
class LoginAttempts
{
public:
    explicit LoginAttempts(ProvisioningData& data); // not owned

    enum class Result
    {
        Ignored, // a field was empty: nothing sent
        Failed,
        Succeeded,
    };
    // url: the template as the Config Url field holds it.
    Result attempt(const QString& user, const QString& password, const QString& url);
    bool succeeded() const;

private:
    ProvisioningData& m_data;
    bool m_succeeded = false;
};
