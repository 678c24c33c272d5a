// The end of a remote command's standard error, where the script's end line stands.

#include "SSH/RemoteScript.h"

#include "Require.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    QByteArray standardError = input;
    const std::optional<int> status = RemoteScript::takeEnd(standardError, "m4rk");
    if (!status) {
        require(standardError == input);
        return 0;
    }
    // A status of sh's (at most three digits) on the line that ends the input, taken off whole.
    require(*status >= 0 && *status <= 999);
    require(input.startsWith(standardError));
    const QByteArray line = input.sliced(standardError.size());
    const QByteArray tag = "quorvane-end:m4rk:";
    require(line.startsWith(tag) && line.endsWith('\n'));
    require(line.sliced(tag.size()).chopped(1).toInt() == *status);
    return 0;
}
