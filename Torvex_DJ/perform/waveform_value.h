#pragma once

// The waveform as the deck's map hands it to the drawn item: a shared pointer
// to the facade's record inside a QVariant. Declared here once, for every
// file that puts it into a QVariant or takes it out: a file that did so
// without the declaration would give the type a metatype of its own.

#include <QMetaType>

#include <memory>

#include "engine/records.h"

Q_DECLARE_METATYPE(std::shared_ptr<const torvex::facade::WaveformData>)
