#include "Platform/WaylandClipboard.h"

#include "Logging/Logging.h"
#include "Platform/WaylandConnection.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QList>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <wayland-client.h>
#include <wlr-data-control-unstable-v1-client-protocol.h>

namespace {

// The largest pipe an unprivileged process may ask for (/proc/sys/fs/pipe-max-size by default).
constexpr int largestPipe = 1 << 20;
// Offers the compositor may announce during one read.
constexpr std::size_t maxOffers = 16;

// One read: the connection, the seat's data control device and the offers it announced.
struct Session {
    struct Offer {
        zwlr_data_control_offer_v1 *offer = nullptr;
        QList<QByteArray> types;
    };

    explicit Session(const QByteArray &name)
        : link(name,
               [this](wl_registry *registry, std::uint32_t global, std::string_view kind, std::uint32_t) {
                   if (kind == wl_seat_interface.name && !seat)
                       seat = static_cast<wl_seat *>(wl_registry_bind(registry, global, &wl_seat_interface, 1));
                   else if (kind == zwlr_data_control_manager_v1_interface.name && !manager)
                       manager = static_cast<zwlr_data_control_manager_v1 *>(
                           wl_registry_bind(registry, global, &zwlr_data_control_manager_v1_interface, 1));
               })
        , display(link.display())
    {}

    // First: closed last, after everything bound on it.
    WaylandConnection link;
    wl_display *display = nullptr;
    wl_seat *seat = nullptr;
    zwlr_data_control_manager_v1 *manager = nullptr;
    zwlr_data_control_device_v1 *device = nullptr;
    std::vector<std::unique_ptr<Offer>> offers;
    // The clipboard's offer once the device told it; null inside when the clipboard is empty.
    std::optional<Offer *> selection;
    bool finished = false;
    int pipe = -1;

    ~Session()
    {
        if (pipe >= 0)
            ::close(pipe);
        if (!display)
            return;
        for (const std::unique_ptr<Offer> &offer : offers)
            zwlr_data_control_offer_v1_destroy(offer->offer);
        if (device)
            zwlr_data_control_device_v1_destroy(device);
        if (manager)
            zwlr_data_control_manager_v1_destroy(manager);
        if (seat)
            wl_seat_destroy(seat);
    }

    bool usable() const { return link.usable(); }

    static constexpr zwlr_data_control_offer_v1_listener offerListener{
        [](void *data, zwlr_data_control_offer_v1 *, const char *type) {
            // A peer that announces types without end gets no more memory for them.
            auto *offer = static_cast<Offer *>(data);
            if (offer->types.size() < 256)
                offer->types.append(QByteArray(type).left(256));
        },
    };

    static constexpr zwlr_data_control_device_v1_listener deviceListener{
        [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *id) {
            auto *self = static_cast<Session *>(data);
            // A read needs one offer; one announced past the limit is dropped, and a clipboard
            // that names it counts as empty.
            if (self->offers.size() >= maxOffers) {
                zwlr_data_control_offer_v1_destroy(id);
                return;
            }
            auto offer = std::make_unique<Offer>();
            offer->offer = id;
            zwlr_data_control_offer_v1_add_listener(id, &offerListener, offer.get());
            self->offers.push_back(std::move(offer));
        },
        [](void *data, zwlr_data_control_device_v1 *, zwlr_data_control_offer_v1 *id) {
            auto *self = static_cast<Session *>(data);
            const auto found = std::find_if(self->offers.begin(), self->offers.end(),
                                            [id](const std::unique_ptr<Offer> &offer) { return offer->offer == id; });
            self->selection = found == self->offers.end() ? nullptr : found->get();
        },
        [](void *data, zwlr_data_control_device_v1 *) { static_cast<Session *>(data)->finished = true; },
        // The primary selection (version 2) is not asked for.
        nullptr,
    };
};

} // namespace

WaylandClipboard::WaylandClipboard(const QString &display)
    : m_display(display.toLocal8Bit())
{}

QByteArray WaylandClipboard::textType(const QList<QByteArray> &offeredTypes)
{
    // Plain "text/plain" comes last: older programs put their locale's encoding under it.
    for (const char *type : {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain"}) {
        if (offeredTypes.contains(QByteArray(type)))
            return type;
    }
    return {};
}

std::optional<QByteArray> WaylandClipboard::text(qsizetype maxBytes, int timeoutMs)
{
    Session session(m_display);
    if (!session.display) {
        m_offered = false;
        return std::nullopt;
    }
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    timeout.start(std::max<qint64>(0, deadline.remainingTime()));

    // The compositor's answers as they come, between the event loop's other work.
    QSocketNotifier answers(wl_display_get_fd(session.display), QSocketNotifier::Read);
    std::function<bool()> settled;
    const auto checkSettled = [&] {
        if (settled && settled())
            loop.quit();
    };
    QObject::connect(&answers, &QSocketNotifier::activated, &loop, [&] {
        // Reads what came without blocking, then hands it to the listeners.
        bool ok = true;
        while (ok && wl_display_prepare_read(session.display) != 0)
            ok = wl_display_dispatch_pending(session.display) >= 0;
        ok = ok && wl_display_read_events(session.display) >= 0 && wl_display_dispatch_pending(session.display) >= 0;
        if (!ok)
            loop.quit();
        checkSettled();
    });
    // Waits, within the deadline, until everything asked so far is answered.
    const auto roundtrip = [&] {
        bool done = false;
        session.link.sync(&done);
        if (wl_display_flush(session.display) < 0 || wl_display_dispatch_pending(session.display) < 0)
            return false;
        if (!done && deadline.remainingTime() != 0) {
            settled = [&] { return done || !session.usable(); };
            loop.exec(QEventLoop::ExcludeUserInputEvents);
            settled = nullptr;
        }
        return done && session.usable();
    };

    if (!roundtrip()) {
        qCWarning(lcVirtualInput) << "wayland clipboard: no answer from the compositor";
        m_offered = false;
        return std::nullopt;
    }
    m_offered = session.manager && session.seat;
    if (!m_offered)
        return std::nullopt;
    // The device tells the clipboard as it stands at once: its offer, the offer's types, then the
    // selection.
    session.device = zwlr_data_control_manager_v1_get_data_device(session.manager, session.seat);
    zwlr_data_control_device_v1_add_listener(session.device, &Session::deviceListener, &session);
    if (!roundtrip() || !session.selection || !*session.selection || session.finished)
        return std::nullopt;
    const QByteArray type = textType((*session.selection)->types);
    if (type.isEmpty())
        return std::nullopt;

    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return std::nullopt;
    session.pipe = ends[0];
    // The writer may be this very thread (our own offer, written while the event loop runs here):
    // a pipe that holds the whole text lets it write at once, and one that cannot take more makes
    // its write end short instead of blocking the writer for ever. Only a shorter text comes out
    // then, which is never taken for the one expected.
    fcntl(ends[1], F_SETPIPE_SZ, int(std::min<qsizetype>(maxBytes + 1, largestPipe)));
    zwlr_data_control_offer_v1_receive((*session.selection)->offer, type.constData(), ends[1]);
    const bool sent = wl_display_flush(session.display) >= 0;
    ::close(ends[1]);
    if (!sent)
        return std::nullopt;

    QByteArray text;
    bool complete = false;
    QSocketNotifier data(session.pipe, QSocketNotifier::Read);
    const auto readData = [&] {
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(session.pipe, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, n);
                if (text.size() > maxBytes)
                    return true;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            complete = n == 0;
            return n == 0 || errno != EAGAIN;
        }
    };
    if (!readData() && deadline.remainingTime() != 0) {
        QObject::connect(&data, &QSocketNotifier::activated, &loop, [&] {
            if (readData())
                loop.quit();
        });
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    if (!complete || text.size() > maxBytes)
        return std::nullopt;
    return text;
}
