#include "audio/packet_pacer.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace ondrevo {

namespace {

std::chrono::nanoseconds framesToTime(double frames, double rate)
{
    return std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(frames * 1e9 / rate)));
}

} // namespace

PacketPacer::PacketPacer(Now now, Schedule schedule)
    : now_(std::move(now)), schedule_(std::move(schedule))
{
    residuals_.reserve(residualWindow);
}

std::chrono::nanoseconds PacketPacer::impliedBy(std::uint64_t quantum, double inputRate)
{
    if (quantum == 0 || !(inputRate > 0)) {
        return std::chrono::nanoseconds(0);
    }
    if (inputRate == rate) {
        // Buffers end every `quantum` frames and packets every 480: the packet ends fall on
        // every multiple of their common divisor within a buffer, the earliest that far
        // after its start.
        const std::uint64_t common = std::gcd(quantum, std::uint64_t{framesPerPacket});
        return framesToTime(static_cast<double>(quantum - common), rate);
    }
    // Resampled, packet ends fall anywhere within a buffer.
    return framesToTime(static_cast<double>(quantum), inputRate) - framesToTime(1, rate);
}

void PacketPacer::activate(DatagramSink& out)
{
    out_ = &out;
}

void PacketPacer::reset()
{
    out_ = nullptr;
    waiting_.clear();
    delivered_ = 0;
    lost_ = 0;
    packets_ = 0;
    offsets_.clear();
    quantum_ = 0;
    inputRate_ = rate;
    candidate_ = 0;
    candidateRepeats_ = 0;
    implied_ = std::chrono::nanoseconds(0);
    residuals_.clear();
    nextResidual_ = 0;
    delay_ = std::chrono::nanoseconds(0);
    arrival_ = {};
    haveArrival_ = false;
    bufferNoted_ = false;
}

PacketPacer::Clock::time_point PacketPacer::clockAt(std::uint64_t position) const
{
    return Clock::time_point(offsets_.front().offset) +
           framesToTime(static_cast<double>(position), rate);
}

void PacketPacer::captured(Clock::time_point end, std::uint64_t frames, std::uint64_t lostBefore,
                           std::uint64_t quantum, double inputRate)
{
    if (out_ == nullptr) {
        return;
    }
    lost_ += lostBefore;
    delivered_ += frames;
    // Read once for the buffer: its packets reach the pacer together.
    const Clock::time_point now = now_();
    const bool caughtUp =
        haveArrival_ && inputRate > 0 &&
        now - arrival_ < framesToTime(static_cast<double>(quantum), inputRate) / 2;
    arrival_ = now;
    haveArrival_ = true;
    bufferNoted_ = caughtUp;
    // Where the audio clock's frame 0 lies on the steady clock, as this buffer tells it.
    const std::chrono::nanoseconds offset =
        end.time_since_epoch() - framesToTime(static_cast<double>(delivered_ + lost_), rate);
    while (!offsets_.empty() && offsets_.back().offset >= offset) {
        offsets_.pop_back();
    }
    offsets_.push_back({end, offset});
    while (offsets_.front().at < end - clockWindow) {
        offsets_.pop_front();
    }

    if (quantum == quantum_ || quantum_ == 0) {
        candidateRepeats_ = 0;
    } else if (quantum == candidate_) {
        ++candidateRepeats_;
    } else {
        candidate_ = quantum;
        candidateRepeats_ = 1;
    }
    if (quantum_ == 0 || candidateRepeats_ >= quantumRepeats) {
        // Another quantum: another pattern of completion, and other wake-ups to wait for.
        quantum_ = quantum;
        inputRate_ = inputRate;
        candidateRepeats_ = 0;
        implied_ = impliedBy(quantum, inputRate);
        residuals_.clear();
        nextResidual_ = 0;
    }
}

void PacketPacer::noteResidual(std::chrono::nanoseconds residual)
{
    if (residuals_.size() < residualWindow) {
        residuals_.push_back(residual);
    } else {
        residuals_[nextResidual_] = residual;
        nextResidual_ = (nextResidual_ + 1) % residualWindow;
    }
}

std::chrono::nanoseconds PacketPacer::residualP999() const
{
    // By rank: of a full window of a thousand, the second largest; of fewer, the largest,
    // so that a grid still learning its delays rises at the first late packet, not the
    // second.
    std::chrono::nanoseconds largest = std::chrono::nanoseconds::min();
    std::chrono::nanoseconds second = std::chrono::nanoseconds::min();
    for (const std::chrono::nanoseconds r : residuals_) {
        if (r > largest) {
            second = largest;
            largest = r;
        } else if (r > second) {
            second = r;
        }
    }
    if (residuals_.empty()) {
        return std::chrono::nanoseconds(0);
    }
    return residuals_.size() < residualWindow ? largest : second;
}

void PacketPacer::send(std::span<const std::uint8_t> datagram)
{
    if (out_ == nullptr) {
        return;
    }
    ++packets_;
    if (offsets_.empty()) {
        const Clock::time_point now = now_();
        // Samples that came without a buffer's time: nothing to place them by.
        waiting_.push_back(Waiting{now, now, {datagram.begin(), datagram.end()}});
    } else {
        const Clock::time_point capture = clockAt(packets_ * framesPerPacket + lost_);
        // From the end of the buffer that completed the packet: what the quantum implies is
        // counted apart, as a bound rather than a spread.
        const Clock::time_point now = arrival_;
        // From the end of the quantum that completed the packet: a buffer of several quanta
        // (a server that handed over two at once) completed the earlier ones late, and that
        // is delay the grid must wait for; a shorter one (a quantum split in two) is its
        // quantum's end. What the quantum implies is counted apart, as a bound.
        const std::uint64_t end = delivered_ + lost_;
        const std::uint64_t packetEnd = packets_ * framesPerPacket + lost_;
        const double quantumFrames = static_cast<double>(quantum_) * rate / inputRate_;
        double completed = static_cast<double>(end);
        if (quantumFrames >= 1 && end > packetEnd) {
            completed -=
                std::floor(static_cast<double>(end - packetEnd) / quantumFrames) * quantumFrames;
        }
        const std::chrono::nanoseconds residual =
            now - (Clock::time_point(offsets_.front().offset) + framesToTime(completed, rate));
        // One sample per buffer that came on its own: packets of one buffer share its delay,
        // and the buffers of a stall's catch-up come hard on the first one's heels, which has
        // the delay of them all; counted one by one, a single stall would hold the grid back
        // for the whole window.
        if (packets_ > static_cast<std::uint64_t>(warmUp) && !bufferNoted_ &&
            residual < stallBound) {
            noteResidual(residual);
        }
        bufferNoted_ = true;
        const std::chrono::nanoseconds target =
            std::max(std::chrono::nanoseconds(0),
                     implied_ + (residuals_.empty() ? residual : residualP999()));
        delay_ = target > delay_ ? target : std::max(target, delay_ - maxFall);
        waiting_.push_back(Waiting{capture + delay_, now, {datagram.begin(), datagram.end()}});
    }
    if (!timerSet_) {
        release();
    }
}

void PacketPacer::release()
{
    timerSet_ = false;
    if (out_ == nullptr) {
        return;
    }
    while (!waiting_.empty()) {
        const Waiting& head = waiting_.front();
        const Clock::time_point due = std::min(head.slot, head.arrival + maxHold);
        // Read once per datagram, and the timer is set for the time itself: nothing between
        // this reading and the timer can make the slot late.
        if (due > now_()) {
            timerSet_ = true;
            schedule_(due);
            return;
        }
        out_->send(head.bytes);
        waiting_.pop_front();
    }
}

} // namespace ondrevo
