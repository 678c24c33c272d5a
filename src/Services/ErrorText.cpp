#include "Services/ErrorText.h"

#include "SSH/SSHError.h"
#include "SSH/SSHKeyManager.h"
#include "Services/KeychainService.h"
#include "Services/LLMService.h"

QString errorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const SSHError &e) {
        return e.description();
    } catch (const ImportError &e) {
        return e.description();
    } catch (const KeyFileError &e) {
        return e.description();
    } catch (const KeychainError &e) {
        return e.description();
    } catch (const LLMError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unbekannter Fehler.");
    }
}
