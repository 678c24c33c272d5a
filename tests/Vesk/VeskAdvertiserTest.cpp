/*
 * Starts the server on a private bus and looks for it over mDNS with Avahi's client library, first
 * expecting its name and port, then its absence after stop(). The lookup is a chain of callbacks:
 * the browser reports a service, a resolver turns it into a port, and the result lands in a state
 * object that the polling loop watches. Every lookup builds and frees its own client, so nothing
 * carries over from one attempt to the next.
 */
#include "SSH/SSHKeyManager.h"
#include "Vesk/MacVeskServer.h"
#include "Vesk/VeskAdvertiser.h"

#include "fixtures/KeyringItems.h"
#include "fixtures/SessionBus.h"
#include "fixtures/Spin.h"
#include "fixtures/StartPeer.h"

#include <QDeadlineTimer>
#include <QSettings>

#include <gtest/gtest.h>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/simple-watch.h>

namespace {

struct Found {
    QString name;
    quint16 port = 0;
};

// Shared by both callbacks through their data pointer. It lives on the stack of browse, which
// frees the client before returning, so no callback can reach it later.
struct BrowseState {
    AvahiClient *client = nullptr;
    std::optional<Found> found;
    bool resolving = false;
};

// Runs for success and failure alike, and frees the resolver in both cases. The name is copied
// into a QString because Avahi's pointer is valid only during the callback. After a failure found
// stays empty and the lookup runs to its deadline.
void resolved(AvahiServiceResolver *resolver, AvahiIfIndex, AvahiProtocol, AvahiResolverEvent event, const char *name,
              const char *, const char *, const char *, const AvahiAddress *, uint16_t port, AvahiStringList *,
              AvahiLookupResultFlags, void *data)
{
    auto *state = static_cast<BrowseState *>(data);
    if (event == AVAHI_RESOLVER_FOUND)
        state->found = Found{QString::fromUtf8(name), port};
    avahi_service_resolver_free(resolver);
}

void browsed(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
             const char *name, const char *type, const char *domain, AvahiLookupResultFlags, void *data)
{
    auto *state = static_cast<BrowseState *>(data);
    // One service can be reported once per interface and protocol. The flag lets only the first
    // report start a resolver, and it is not reset within a lookup.
    if (event == AVAHI_BROWSER_NEW && !state->resolving) {
        state->resolving = true;
        avahi_service_resolver_new(state->client, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                   AvahiLookupFlags(0), resolved, data);
    }
}

// Browses for the phone link's service type the way a phone on the network would, and resolves
// the first service found.
std::optional<Found> browse(int timeoutMs)
{
    AvahiSimplePoll *poll = avahi_simple_poll_new();
    int error = 0;
    BrowseState state;
    state.client = avahi_client_new(avahi_simple_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr, &error);
    if (!state.client) {
        avahi_simple_poll_free(poll);
        return std::nullopt;
    }
    AvahiServiceBrowser *browser = avahi_service_browser_new(state.client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                             VeskAdvertiser::serviceType, nullptr,
                                                             AvahiLookupFlags(0), browsed, &state);
    QDeadlineTimer deadline(timeoutMs);
    // Callbacks run only inside the iterate call, on this thread, so the state needs no lock.
    // Waiting at most 50 ms at a time lets the deadline be checked even when no events arrive.
    while (browser && !state.found && !deadline.hasExpired())
        avahi_simple_poll_iterate(poll, 50);
    if (browser)
        avahi_service_browser_free(browser);
    // Also frees a resolver still waiting for its answer, as Avahi ties browsers and resolvers to
    // their client. The poll object has to go last because the client uses it.
    avahi_client_free(state.client);
    avahi_simple_poll_free(poll);
    return state.found;
}

TEST(VeskAdvertiserTest, ServerIsFoundByItsServiceTypeWithItsPort)
{
    if (qEnvironmentVariableIsEmpty("DBUS_SYSTEM_BUS_ADDRESS"))
        GTEST_SKIP() << "runs inside the private network namespace of vesk-avahi.sh";
    SessionBus bus;
    QV_START_PEER_OR_SKIP(bus);
    ASSERT_TRUE(KeyringItems::storeSSH(QByteArray(32, 'v'), QString::fromLatin1(SSHKeyManager::veskSecretAccount)));
    QSettings().setValue(QStringLiteral("vesk.relay.enabled"), false);
    MacVeskServer server({0, 20'000, true, QString()});
    server.start();
    ASSERT_TRUE(Spin::until([&] { return server.running(); }));
    EXPECT_TRUE(VeskAdvertiser::localHostName().endsWith(QLatin1String(".local")));

    std::optional<Found> found;
    // Each attempt browses for up to 500 ms with a new client, so a service that is announced late
    // is still found within the 15 seconds.
    Spin::until([&] {
        found = browse(500);
        return found.has_value();
    }, 15000);
    ASSERT_TRUE(found) << "no _macvesk._tcp service seen";
    EXPECT_EQ(found->name, MacVeskServer::computerName());
    // The expected port is asked of the running server, so the test depends on no fixed number.
    EXPECT_EQ(found->port, server.listeningPort());

    // Gone with stop(), once the goodbye has reached the browsers' caches.
    server.stop();
    // A lookup ends early while the service is still seen, and the wait succeeds once a full
    // second of browsing finds nothing.
    EXPECT_TRUE(Spin::until([] { return !browse(1000); }, 15000)) << "the service outlived stop()";
}

} // namespace
