// A "quorvane:" link handed over by the desktop, from any web page or chat.

#include "App/DeepLink.h"

#include "Require.h"

#include <QUrl>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    SSHHost saved;
    saved.name = QStringLiteral("Alpha");
    saved.host = QStringLiteral("alpha.example");
    const DeepLink link = DeepLink::resolve(QUrl(text), {saved}, QStringLiteral("me"));
    // An unsaved host is never connected at a port outside the TCP range, nor without a host name.
    if (link.kind == DeepLink::Kind::adHocHost) {
        require(link.host.port >= 1 && link.host.port <= 65535);
        require(!link.host.host.trimmed().isEmpty());
        require(link.host.id != saved.id);
        require(DeepLink::isPlainName(link.host.host) && DeepLink::isPlainName(link.host.username));
    }
    return 0;
}
