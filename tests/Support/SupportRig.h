#pragma once

#include "Support/RemoteSupportSession.h"
#include "Support/SupportInput.h"
#include "Support/View/RemoteSupportView.h"

#include "AnsweringPeer.h"
#include "SignallingServer.h"
#include "fixtures/HttpServer.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <optional>

// The remote-support window against the tests' own signalling service, which accepts the token,
// has the device confirm at once and relays the signals to an answering peer sending a test
// picture. Needs the network namespace of in-network-namespace.sh.
class SupportRig {
public:
    SupportRig(int width, int height, int fps)
        : peer(width, height, fps)
    {
    }

    // Starts the peers and shows the window; false with a reason.
    bool start(QString *why)
    {
        if (!signalling.start() || !ice.start()) {
            *why = "no loopback servers";
            return false;
        }
        ice.setHandler([](const HttpServer::Request &) { return HttpServer::Response{200, R"({"iceServers":[]})"}; });
        if (!peer.start()) {
            *why = "the answering peer does not start";
            return false;
        }
        peer.onLocalSignal = [this](const nlohmann::json &payload) {
            signalling.send({{"type", "signal"}, {"data", payload}});
        };
        signalling.onMessage = [this](const nlohmann::json &message) {
            const std::string type = message.value("type", "");
            if (type == "auth") {
                signalling.send({{"type", "authed"}});
            } else if (type == "connect") {
                signalling.send({{"type", "connect-pending"}});
                signalling.send({{"type", "session-start"}, {"sessionId", "S-42"}, {"iceServers", nlohmann::json::array()}});
            } else if (type == "signal") {
                peer.handleRemoteSignal(message["data"]);
            }
        };
        session =
            new RemoteSupportSession({signalling.url(), QUrl(ice.baseURL() + "/quorvane-support/ice")},
                                     []() -> QCoro::Task<std::optional<QString>> { co_return QString("tok-live"); });
        view = std::make_unique<RemoteSupportView>(session);
        view->resize(640, 460);
        view->show();
        view->activateWindow();
        // Keys go to the focus widget of the active window only.
        if (!QTest::qWaitForWindowExposed(view.get()) || !QTest::qWaitForWindowActive(view.get())) {
            *why = "the window does not show or take the keyboard";
            return false;
        }
        return true;
    }

    // Types the device ID and the code into the form, as the user does, and presses connect.
    void connect()
    {
        view->deviceIdField()->setFocus();
        QTest::keyClicks(QApplication::focusWidget(), "247 064 040");
        view->codeField()->setFocus();
        QTest::keyClicks(QApplication::focusWidget(), "99 11");
        QTest::mouseClick(view->connectButton(), Qt::LeftButton);
    }

    // Every record of that kind the peer read from the input channel, in arrival order.
    QList<std::pair<RemoteInput, qint64>> received(const QString &kind) const
    {
        QList<std::pair<RemoteInput, qint64>> found;
        for (const AnsweringPeer::Message &message : peer.messages()) {
            const auto input = SupportInput::fromJson(nlohmann::json::parse(message.text.toStdString(), nullptr, false));
            if (input && RemoteInput::kindName(input->kind) == kind)
                found.append({*input, message.arrivedNs});
        }
        return found;
    }

    SignallingServer signalling;
    HttpServer ice;
    AnsweringPeer peer;
    RemoteSupportSession *session = nullptr; // owned by the view
    std::unique_ptr<RemoteSupportView> view;
};
