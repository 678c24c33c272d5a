/*
 * Holds the single factory that create() calls; until one is set, create() returns null.
 */
#include "Speech/PcmCapture.h"

namespace {

PcmCapture::Factory &factory()
{
    static PcmCapture::Factory instance;
    return instance;
}

} // namespace

std::unique_ptr<PcmCapture> PcmCapture::create() { return factory() ? factory()() : nullptr; }

void PcmCapture::setFactory(Factory newFactory) { factory() = std::move(newFactory); }
