/*
 * Forwards a login to ProvisioningData and remembers its outcome; an ignored attempt returns
 * before m_succeeded changes, so succeeded() still reports the attempt before it.
 */
#include "config/LoginAttempts.h"

#include "foundation/ProvisioningData.h"

LoginAttempts::LoginAttempts(ProvisioningData& data)
    : m_data(data)
{
}

LoginAttempts::Result LoginAttempts::attempt(const QString& user, const QString& password, const QString& url)
{
    if (user.isEmpty() || password.isEmpty()) {
        return Result::Ignored;
    }
    m_data.url = url;
    m_succeeded = m_data.Login(user, password) && !m_data.extension.isEmpty();
    return m_succeeded ? Result::Succeeded : Result::Failed;
}

bool LoginAttempts::succeeded() const
{
    return m_succeeded;
}
