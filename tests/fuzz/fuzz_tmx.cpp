// libFuzzer target: any bytes as a TMX file. TmxReader must refuse or read them without a
// crash, a hang or an unbounded allocation, and every unit it reads, written again by
// TmxWriter, must read back as the same texts and languages.

#include "memory/TmxReader.h"
#include "memory/TmxWriter.h"

#include <QBuffer>
#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

TmxReader::Unit rewritten(const TmxReader::Unit& unit) {
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    TmxWriter writer(&out);
    writer.begin(unit.variants[0].tag, unit.variants[1].tag);
    TmxWriter::Unit u;
    u.source = unit.variants[0].text;
    u.target = unit.variants[1].text;
    if (writer.write(u) != TmxWriter::Written::Yes || !writer.end())
        return unit; // a character XML cannot carry: not written, nothing to compare
    out.close();
    out.open(QIODevice::ReadOnly);
    TmxReader reader;
    TmxReader::Unit back;
    int units = 0;
    if (!reader.read(&out,
                     [&](const TmxReader::Unit& read) {
                         back = read;
                         ++units;
                         return true;
                     }) ||
        units != 1)
        std::abort();
    return back;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QBuffer in;
    in.setData(reinterpret_cast<const char*>(data), int(size));
    in.open(QIODevice::ReadOnly);
    TmxReader reader;
    reader.read(&in, [](const TmxReader::Unit& unit) {
        if (unit.variants.size() < 2)
            return true;
        const TmxReader::Unit back = rewritten(unit);
        if (back.variants.size() != 2 || back.variants[0].text != unit.variants[0].text ||
            back.variants[1].text != unit.variants[1].text ||
            back.variants[0].tag != unit.variants[0].tag ||
            back.variants[1].tag != unit.variants[1].tag)
            std::abort();
        return true;
    });
    return 0;
}
