/*
 * Publishes one DNS-SD service through Avahi and asks the daemon for the machine's own name. The
 * constructor fills the shared State and starts Avahi's thread; from then on the daemon's state
 * drives the work: clientChanged() calls publish() once the client is running, and groupChanged()
 * notes success in a flag. published() reads that flag under the poll's lock, and the destructor
 * stops the thread before it frees what the callbacks use.
 */
#include "Vesk/VeskAdvertiser.h"

#include "Logging/Logging.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

// Avahi's threaded poll runs the client on a thread of its own; every call into the client from
// here holds its lock.
struct VeskAdvertiser::State {
    AvahiThreadedPoll *poll = nullptr;
    AvahiClient *client = nullptr;
    AvahiEntryGroup *group = nullptr;
    QByteArray name;
    quint16 port = 0;
    bool published = false;

    static void groupChanged(AvahiEntryGroup *, AvahiEntryGroupState state, void *data)
    {
        auto *self = static_cast<State *>(data);
        if (state == AVAHI_ENTRY_GROUP_ESTABLISHED)
            self->published = true;
        else if (state == AVAHI_ENTRY_GROUP_COLLISION || state == AVAHI_ENTRY_GROUP_FAILURE)
            qCWarning(lcVeskAdvertiser) << "service announcement failed";
    }

    void publish(AvahiClient *c)
    {
        // The group is made once and used again. A reset leaves it empty, so the next call fills
        // it anew, while a group that still holds the service is left alone and nothing is added
        // twice.
        if (!group)
            group = avahi_entry_group_new(c, &State::groupChanged, this);
        if (!group || !avahi_entry_group_is_empty(group))
            return;
        if (avahi_entry_group_add_service(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                          name.constData(), serviceType, nullptr, nullptr, port, nullptr)
                < 0
            || avahi_entry_group_commit(group) < 0)
            qCWarning(lcVeskAdvertiser) << "service not announced:" << avahi_strerror(avahi_client_errno(c));
    }

    // Avahi may call this before avahi_client_new() has returned, when State::client is still
    // null, so the client is taken from the argument.
    static void clientChanged(AvahiClient *c, AvahiClientState state, void *data)
    {
        auto *self = static_cast<State *>(data);
        if (state == AVAHI_CLIENT_S_RUNNING)
            self->publish(c);
        else if (state == AVAHI_CLIENT_S_COLLISION || state == AVAHI_CLIENT_S_REGISTERING) {
            // The entry is withdrawn while the host name is in conflict or being registered; the
            // next running state publishes it again. The group is null if no running state came
            // before.
            if (self->group)
                avahi_entry_group_reset(self->group);
        }
    }
};

VeskAdvertiser::VeskAdvertiser(const QString &name, quint16 port)
    : m_state(std::make_unique<State>())
{
    // Name and port are set before the client exists, because its callback may already publish
    // them during creation.
    m_state->name = name.toUtf8();
    m_state->port = port;
    m_state->poll = avahi_threaded_poll_new();
    if (!m_state->poll)
        return;
    int error = 0;
    avahi_threaded_poll_lock(m_state->poll);
    m_state->client = avahi_client_new(avahi_threaded_poll_get(m_state->poll), AVAHI_CLIENT_NO_FAIL,
                                       &State::clientChanged, m_state.get(), &error);
    avahi_threaded_poll_unlock(m_state->poll);
    if (!m_state->client) {
        qCInfo(lcVeskAdvertiser) << "no Avahi client:" << avahi_strerror(error);
        return;
    }
    avahi_threaded_poll_start(m_state->poll);
}

VeskAdvertiser::~VeskAdvertiser()
{
    if (!m_state->poll)
        return;
    // The thread ends first, or a callback could run on a freed client. The lock must not be held
    // here, since stopping waits for a thread that may need it.
    avahi_threaded_poll_stop(m_state->poll);
    if (m_state->client)
        avahi_client_free(m_state->client); // frees the entry group too
    avahi_threaded_poll_free(m_state->poll);
}

bool VeskAdvertiser::published() const
{
    if (!m_state->poll)
        return false;
    avahi_threaded_poll_lock(m_state->poll);
    const bool result = m_state->published;
    avahi_threaded_poll_unlock(m_state->poll);
    return result;
}

QString VeskAdvertiser::localHostName()
{
    // This poll is never started, so there is no second thread and no lock to take.
    AvahiThreadedPoll *poll = avahi_threaded_poll_new();
    if (!poll)
        return {};
    int error = 0;
    QString name;
    // Without AVAHI_CLIENT_NO_FAIL this fails at once when no daemon answers.
    if (AvahiClient *client = avahi_client_new(avahi_threaded_poll_get(poll), AvahiClientFlags(0), nullptr, nullptr,
                                               &error)) {
        // The string belongs to the client and is copied before the client is freed.
        if (const char *fqdn = avahi_client_get_host_name_fqdn(client))
            name = QString::fromUtf8(fqdn);
        avahi_client_free(client);
    }
    avahi_threaded_poll_free(poll);
    return name;
}
