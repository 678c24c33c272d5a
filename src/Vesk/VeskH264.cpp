#include "Vesk/VeskH264.h"

#include <QtEndian>

namespace VeskH264 {

AccessUnit fromAnnexB(const QByteArray &annexB)
{
    AccessUnit unit;
    const auto *data = reinterpret_cast<const uchar *>(annexB.constData());
    const qsizetype size = annexB.size();
    // Offsets of the first byte after each start code (00 00 01, also as part of 00 00 00 01).
    auto nextStart = [&](qsizetype from) -> qsizetype {
        for (qsizetype i = from; i + 2 < size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
                return i;
        return size;
    };
    qsizetype start = nextStart(0);
    while (start < size) {
        const qsizetype begin = start + 3;
        qsizetype next = nextStart(begin);
        qsizetype end = next;
        // The zero bytes before the next start code (its leading 00 of a 4-byte code and any
        // trailing zeros) do not belong to this unit.
        while (end > begin && data[end - 1] == 0)
            --end;
        if (end > begin) {
            const QByteArray nal = annexB.mid(begin, end - begin);
            const int type = data[begin] & 0x1f;
            if (type == 7) {
                unit.sps = nal;
            } else if (type == 8) {
                unit.pps = nal;
            } else {
                char length[4];
                qToBigEndian<quint32>(quint32(nal.size()), length);
                unit.nalUnits.append(length, 4);
                unit.nalUnits.append(nal);
            }
        }
        start = next;
    }
    return unit;
}

QByteArray parameterSets(const QByteArray &sps, const QByteArray &pps)
{
    if (sps.isEmpty() || pps.isEmpty() || sps.size() > 0xffff || pps.size() > 0xffff)
        return {};
    QByteArray out;
    char length[2];
    qToBigEndian<quint16>(quint16(sps.size()), length);
    out.append(length, 2);
    out.append(sps);
    qToBigEndian<quint16>(quint16(pps.size()), length);
    out.append(length, 2);
    out.append(pps);
    return out;
}

} // namespace VeskH264
