/*
 * Replaces the DNS records of a host name through signed GET requests. bind splits the name and
 * builds the parameters of each action, and call adds the common ones, signs the set and sends it.
 * Signing is a chain of static functions: the sorted query is encoded, wrapped into the text to
 * sign, hashed and put back in front of that same query. Failures leave call as exceptions, which
 * end bind at that point.
 */
#include "server/ddns_binder.h"

#include "core/app_exception.h"
#include "core/process_context.h"

#include <QHostAddress>
#include <QMessageAuthenticationCode>
#include <QNetworkReply>
#include <QUrl>

#include <QCoro/QCoroNetworkReply>

#include <chrono>

namespace plenk {

namespace {

using namespace std::chrono_literals;

// The provider gives no time limit; a call that hangs would keep the panel starting forever.
constexpr auto kCallTimeout = 30s;

[[noreturn]] void fail(const QString &message) { throw AppException(QStringLiteral("DdnsError"), message); }

} // namespace

DdnsBinder::DdnsBinder(QString endpoint) : m_endpoint(std::move(endpoint)) {
    // The timeout is passed as an int of milliseconds, here 30000.
    m_network.setTransferTimeout(int(std::chrono::milliseconds(kCallTimeout).count()));
    // A redirect is a status outside 200-299 like any other.
    m_network.setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

QByteArray DdnsBinder::percentEncode(const QString &text) {
    static const char digits[] = "0123456789ABCDEF";
    QByteArray encoded;
    for (const char c : text.toUtf8()) {
        // char may be signed, and a byte above 0x7F would then give a negative index into digits.
        // As unsigned, 0xC3 splits into 12 and 3 and is written as %C3.
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '_' || byte == '.' || byte == '~') {
            encoded += c;
        } else {
            encoded += '%';
            encoded += digits[byte >> 4];
            encoded += digits[byte & 0xF];
        }
    }
    return encoded;
}

QString DdnsBinder::timestamp(const QDateTime &utc) {
    // Qt keeps milliseconds only, so the microsecond digits never appear.
    return utc.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QByteArray DdnsBinder::canonicalQuery(const QMap<QString, QString> &parameters) {
    QByteArrayList pairs;
    // QMap orders QString keys by UTF-16 code units.
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        pairs << percentEncode(it.key()) + '=' + percentEncode(it.value());
    return pairs.join('&');
}

QByteArray DdnsBinder::stringToSign(const QByteArray &canonicalQuery) {
    // The query is already encoded and is encoded once more as a whole, so a colon in the
    // timestamp goes from %3A to %253A. The Latin-1 conversion loses nothing, since percentEncode
    // yields only ASCII.
    return "GET&" + percentEncode(QStringLiteral("/")) + '&' + percentEncode(QString::fromLatin1(canonicalQuery));
}

QByteArray DdnsBinder::signature(const QByteArray &stringToSign, const QString &accessSecret) {
    return QMessageAuthenticationCode::hash(stringToSign, (accessSecret + QLatin1Char('&')).toUtf8(),
                                            QCryptographicHash::Sha1)
        .toBase64();
}

QByteArray DdnsBinder::signedQuery(const QMap<QString, QString> &parameters, const QString &accessSecret) {
    // The same bytes are signed and sent, so the query must not be rebuilt or reordered in
    // between. Signature itself stays outside the signed text, and it needs encoding because
    // Base64 can contain "+", "/" and "=".
    const QByteArray query = canonicalQuery(parameters);
    const QByteArray signed_ = signature(stringToSign(query), accessSecret);
    return "Signature=" + percentEncode(QString::fromLatin1(signed_)) + '&' + query;
}

QCoro::Task<> DdnsBinder::bind(QString accessKeyId, QString accessSecret, QString domain, QString provider,
                               QStringList addresses) {
    if (provider != QLatin1String("aliyun"))
        co_return;
    // The first dot divides the name: "nas.example.com" gives record "nas" in domain
    // "example.com".
    const QString record = domain.section(QLatin1Char('.'), 0, 0);
    const QString domainName = domain.section(QLatin1Char('.'), 1);

    QMap<QString, QString> own{{QStringLiteral("AccessKeyId"), accessKeyId},
                               {QStringLiteral("DomainName"), domainName},
                               {QStringLiteral("RR"), record}};
    // Each action works on its own copy, so own stays free of Action, Type and Value.
    QMap<QString, QString> remove = own;
    remove.insert(QStringLiteral("Action"), QStringLiteral("DeleteSubDomainRecords"));
    // Removal has to finish before the first record is added, or it would delete the new ones as
    // well. With an empty address list only the removal takes place.
    co_await call(remove, accessSecret);
    for (const QString &address : addresses) {
        QMap<QString, QString> add = own;
        add.insert(QStringLiteral("Action"), QStringLiteral("AddDomainRecord"));
        QHostAddress ip;
        // AAAA requires text that parses as an IPv6 address; anything else is sent as A.
        const bool ipv6 = ip.setAddress(address) && ip.protocol() == QAbstractSocket::IPv6Protocol;
        add.insert(QStringLiteral("Type"), ipv6 ? QStringLiteral("AAAA") : QStringLiteral("A"));
        add.insert(QStringLiteral("Value"), address);
        co_await call(add, accessSecret);
    }
}

QCoro::Task<> DdnsBinder::call(const QMap<QString, QString> &parameters, const QString &accessSecret) {
    QMap<QString, QString> all = parameters;
    all.insert(QStringLiteral("Format"), QStringLiteral("JSON"));
    all.insert(QStringLiteral("SignatureMethod"), QStringLiteral("HMAC-SHA1"));
    // Nonce and timestamp are set here, not in bind, so that each request gets its own. They must
    // be in the map before signedQuery runs, because the signature covers them.
    all.insert(QStringLiteral("SignatureNonce"), makeNodeId());
    all.insert(QStringLiteral("SignatureVersion"), QStringLiteral("1.0"));
    all.insert(QStringLiteral("Timestamp"), timestamp(QDateTime::currentDateTimeUtc()));
    all.insert(QStringLiteral("Version"), QStringLiteral("2015-01-09"));

    // fromEncoded takes the query as already escaped, so its percent signs are not encoded a
    // second time. StrictMode turns a malformed endpoint into an invalid URL instead of repairing
    // it.
    const QUrl url = QUrl::fromEncoded("http://" + m_endpoint.toUtf8() + "/?" + signedQuery(all, accessSecret),
                                       QUrl::StrictMode);
    if (!url.isValid())
        fail(QStringLiteral("invalid DNS endpoint"));
    std::unique_ptr<QNetworkReply> reply(m_network.get(QNetworkRequest(url)));
    co_await reply.get();
    // The attribute is unset when no HTTP answer arrived, and toInt then gives 0. That tells a
    // network failure, reported with Qt's error text, from an HTTP error such as 403, which Qt
    // also flags as an error but which is reported by its status below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 0)
        fail(reply->errorString());
    if (status < 200 || status > 299)
        fail(QStringLiteral("DNS provider answered ") + QString::number(status));
}

} // namespace plenk
