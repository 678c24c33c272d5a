#pragma once

#include <QByteArray>

// The encoder writes Annex B (start codes); the phone expects each NAL unit behind a 4-byte
// big-endian length, with the parameter sets sent apart in a configuration packet.
namespace VeskH264 {

struct AccessUnit {
    QByteArray nalUnits; // every NAL unit but SPS and PPS, each behind its 4-byte length
    QByteArray sps;      // the last sequence parameter set in the unit, without start code
    QByteArray pps;      // the last picture parameter set
};

AccessUnit fromAnnexB(const QByteArray &annexB);

// The configuration payload: 16-bit big-endian SPS length, SPS, PPS length, PPS. Empty when a set
// is missing or too long for its length field.
QByteArray parameterSets(const QByteArray &sps, const QByteArray &pps);

} // namespace VeskH264
