#pragma once

#include <QDateTime>
#include <QMap>
#include <QNetworkAccessManager>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

namespace plenk {

// Publishes the server's addresses under a host name at the DNS provider: one signed
// DeleteSubDomainRecords call, then one AddDomainRecord per address, strictly one after the
// other. The secret only keys the signature; it never travels.
class DdnsBinder {
public:
    // endpoint: host (and optional ":port") of the provider's API, called over plain HTTP.
    explicit DdnsBinder(QString endpoint);

    // Completes when every call succeeded; throws AppException "DdnsError" at the first
    // failure (the calls after it are not made). A provider other than "aliyun" binds nothing.
    QCoro::Task<> bind(QString accessKeyId, QString accessSecret, QString domain, QString provider,
                       QStringList addresses);

    // The pieces of signing, for tests and for anyone checking a call.
    // UTF-8 bytes; A-Z a-z 0-9 - _ . ~ stay, every other byte becomes %XX (upper case).
    [[nodiscard]] static QByteArray percentEncode(const QString &text);
    // "2024-05-01T08:09:10.123Z" (microseconds would follow the milliseconds when not zero).
    [[nodiscard]] static QString timestamp(const QDateTime &utc);
    // key=value pairs, encoded, in ascending code-unit order of the keys, joined with "&".
    [[nodiscard]] static QByteArray canonicalQuery(const QMap<QString, QString> &parameters);
    // "GET&%2F&" + the encoded canonical query.
    [[nodiscard]] static QByteArray stringToSign(const QByteArray &canonicalQuery);
    // Base64 of HMAC-SHA1(secret + "&", stringToSign), before percent-encoding.
    [[nodiscard]] static QByteArray signature(const QByteArray &stringToSign, const QString &accessSecret);
    // "Signature=" + encoded signature + "&" + canonical query.
    [[nodiscard]] static QByteArray signedQuery(const QMap<QString, QString> &parameters, const QString &accessSecret);

private:
    QCoro::Task<> call(const QMap<QString, QString> &parameters, const QString &accessSecret);

    QString m_endpoint;
    QNetworkAccessManager m_network;
};

} // namespace plenk
