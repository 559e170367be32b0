/*
 * Stores datagrams with their arrival times in a file and reads them back. The file is an
 * eight-byte marker, then records of arrival time (8 bytes), size (4 bytes) and payload. save()
 * and load() spell out this layout separately, so a change to one needs the same change in the
 * other. Failures they detect are thrown as std::runtime_error with the path in front.
 */
#include "rtp_capture.h"

#include <array>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace ondrevo::test {

namespace {

constexpr std::array<char, 8> magic{'O', 'R', 'T', 'P', 'C', 'A', 'P', '1'};

// Datagrams on UDP are at most 64 KiB; anything larger in a record means a damaged file.
constexpr std::uint32_t maximumDatagram = 65536;

// Lowest byte first whatever the host's own order: 972 in 4 bytes is CC 03 00 00.
void put(std::ofstream& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFFU));
    }
}

bool get(std::ifstream& in, std::uint64_t& value, int bytes)
{
    value = 0;
    for (int i = 0; i < bytes; ++i) {
        const int c = in.get();
        if (c == std::char_traits<char>::eof()) {
            return false;
        }
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(c)) << (8 * i);
    }
    return true;
}

} // namespace

void RtpCapture::save(const std::string& path, const std::vector<Datagram>& datagrams)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw std::runtime_error(path + ": cannot be written");
    }
    out.write(magic.data(), magic.size());
    for (const Datagram& d : datagrams) {
        put(out, static_cast<std::uint64_t>(d.arrivalNs), 8);
        put(out, d.bytes.size(), 4);
        out.write(reinterpret_cast<const char*>(d.bytes.data()),
                  static_cast<std::streamsize>(d.bytes.size()));
    }
    // Pushes buffered bytes out so that the check below sees a full disk; the stream's destructor
    // would swallow the error.
    out.flush();
    if (!out) {
        throw std::runtime_error(path + ": write failed");
    }
}

std::vector<Datagram> RtpCapture::load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error(path + ": cannot be read");
    }
    std::array<char, 8> head{};
    in.read(head.data(), head.size());
    if (in.gcount() != static_cast<std::streamsize>(head.size()) || head != magic) {
        throw std::runtime_error(path + ": not a datagram capture");
    }
    std::vector<Datagram> datagrams;
    std::uint64_t arrival = 0;
    // No record count is stored, so reading goes on until no further arrival time can be read. A
    // file with just the marker gives an empty vector.
    while (get(in, arrival, 8)) {
        std::uint64_t size = 0;
        // Checked before resize(), so a damaged size cannot ask for gigabytes.
        if (!get(in, size, 4) || size > maximumDatagram) {
            throw std::runtime_error(path + ": damaged record");
        }
        Datagram d;
        d.arrivalNs = static_cast<std::int64_t>(arrival);
        d.bytes.resize(size);
        in.read(reinterpret_cast<char*>(d.bytes.data()), static_cast<std::streamsize>(size));
        if (in.gcount() != static_cast<std::streamsize>(size)) {
            throw std::runtime_error(path + ": truncated record");
        }
        datagrams.push_back(std::move(d));
    }
    return datagrams;
}

} // namespace ondrevo::test
