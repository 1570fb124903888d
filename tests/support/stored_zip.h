// A stored ZIP archive written field by field, for cases no tool would write (hostile fields) and
// for the Windows build's tests, which run without the archive tools.
#pragma once

#include <QByteArray>
#include <QList>

#include <zlib.h>

namespace orvessa::test {

inline void put16(QByteArray& out, int value) {
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}
inline void put32(QByteArray& out, quint32 value) {
    put16(out, int(value & 0xFFFF));
    put16(out, int(value >> 16));
}
inline void put64(QByteArray& out, quint64 value) {
    put32(out, quint32(value & 0xFFFFFFFF));
    put32(out, quint32(value >> 32));
}

struct Member {
    QByteArray name;
    QByteArray data;
};

// A stored archive written byte by byte, so that single fields can be made hostile afterwards.
inline QByteArray stored_archive(const QList<Member>& members) {
    QByteArray out;
    QByteArray central;
    for (const Member& m : members) {
        const quint32 crc = crc32_z(0, reinterpret_cast<const Bytef*>(m.data.constData()), m.data.size());
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, 0);
        put16(out, 0);
        put32(out, 0);
        put32(out, crc);
        put32(out, quint32(m.data.size()));
        put32(out, quint32(m.data.size()));
        put16(out, int(m.name.size()));
        put16(out, 0);
        out += m.name;
        out += m.data;
        put32(central, 0x02014b50);
        put16(central, 20);
        put16(central, 20);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, crc);
        put32(central, quint32(m.data.size()));
        put32(central, quint32(m.data.size()));
        put16(central, int(m.name.size()));
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put16(central, 0);
        put32(central, 0);
        put32(central, offset);
        central += m.name;
    }
    const quint32 cd_offset = quint32(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, int(members.size()));
    put16(out, int(members.size()));
    put32(out, quint32(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

} // namespace orvessa::test
