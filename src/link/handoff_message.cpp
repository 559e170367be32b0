/*
 * Packs a hand-over into one length-prefixed message and parses it back from a byte stream. encode
 * settles what fits the limits before writing, so its messages stay within what HandoffReader
 * accepts. In the reader, feed repeats step, which fills the current field, checks it and chooses
 * the next. Fields share header_ and length_, so each value must be used up before the next one is
 * read.
 */
#include "link/handoff_message.h"

#include <algorithm>

namespace ondrevo {

namespace handoff {

namespace {

void appendNumber(std::string& out, std::size_t value)
{
    // Highest byte first: 258 becomes 00 00 01 02. Callers pass values already held to the limits,
    // so 32 bits suffice.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

} // namespace

bool isCarriableToken(std::string_view token)
{
    // An empty token passes, which is how a message without one is carried.
    return token.size() <= maxTokenBytes &&
           std::all_of(token.begin(), token.end(), [](char c) { return c > ' ' && c < '\x7F'; });
}

std::optional<std::string> encode(const Handover& handover)
{
    const auto& links = handover.links;
    const std::string_view token =
        isCarriableToken(handover.activationToken) ? handover.activationToken : std::string_view();
    // Without this check the loop below would stop at once and produce a valid message with no
    // links.
    if (!links.empty() && links.front().size() > maxLinkBytes) {
        return std::nullopt;
    }
    std::size_t count = 0;
    std::size_t total = 0;
    for (const auto& link : links) {
        // Stops at the first link that does not fit instead of skipping it, so the links sent are
        // an unbroken leading run. After two links of 128 KiB the total is used up, and a third of
        // one byte ends the loop.
        if (count == maxLinks || link.size() > maxLinkBytes ||
            total + link.size() > maxLinkBytesTotal) {
            break;
        }
        total += link.size();
        ++count;
    }

    std::string message(magic);
    message.reserve(magic.size() + 4 + token.size() + 4 + count * 4 + total);
    appendNumber(message, token.size());
    message += token;
    appendNumber(message, count);
    for (std::size_t i = 0; i < count; ++i) {
        appendNumber(message, links[i].size());
        message += links[i];
    }
    return message;
}

} // namespace handoff

HandoffReader::State HandoffReader::feed(std::string_view bytes)
{
    if (state_ == State::complete && !bytes.empty()) {
        // Whatever follows a message is not part of any message: the whole exchange is
        // suspect, so the links are withdrawn as well.
        refuse();
    }
    while (state_ == State::incomplete && !bytes.empty()) {
        if (!step(bytes)) {
            break;
        }
    }
    // Catches surplus bytes in the piece that completed the message; the check at the top catches
    // those of a later call.
    if (state_ == State::complete && !bytes.empty()) {
        refuse();
    }
    return state_;
}

Handover HandoffReader::take()
{
    if (state_ != State::complete) {
        return {};
    }
    // Moves the contents out while the state stays complete, so only the first call yields them.
    return {std::move(links_), std::move(token_)};
}

// Consumes what it can of the current field; false when it needs more bytes.
bool HandoffReader::step(std::string_view& bytes)
{
    switch (field_) {
    case Field::magic:
        if (!fill(bytes, handoff::magic.size())) {
            // A wrong prefix is refused as soon as it shows, not after eight bytes.
            if (handoff::magic.substr(0, header_.size()) != header_) {
                refuse();
            }
            return false;
        }
        if (header_ != handoff::magic) {
            refuse();
            return false;
        }
        header_.clear();
        field_ = Field::tokenLength;
        return true;
    case Field::tokenLength:
        if (!fill(bytes, 4)) {
            return false;
        }
        length_ = number();
        header_.clear();
        // Checked before reserving, so the announced length cannot cause a larger allocation than
        // the limit.
        if (length_ > handoff::maxTokenBytes) {
            refuse();
            return false;
        }
        token_.reserve(length_);
        field_ = Field::token;
        [[fallthrough]];
    case Field::token: {
        if (!fillVariable(token_, bytes)) {
            return false;
        }
        if (!handoff::isCarriableToken(token_)) {
            refuse();
            return false;
        }
        field_ = Field::count;
        return true;
    }
    case Field::count:
        if (!fill(bytes, 4)) {
            return false;
        }
        count_ = number();
        header_.clear();
        if (count_ > handoff::maxLinks) {
            refuse();
            return false;
        }
        links_.reserve(count_);
        // No link field follows, so the message must end here.
        if (count_ == 0) {
            state_ = State::complete;
            return false;
        }
        field_ = Field::length;
        return true;
    case Field::length:
        if (!fill(bytes, 4)) {
            return false;
        }
        length_ = number();
        header_.clear();
        if (length_ > handoff::maxLinkBytes || total_ + length_ > handoff::maxLinkBytesTotal) {
            refuse();
            return false;
        }
        total_ += length_;
        links_.emplace_back();
        links_.back().reserve(length_);
        field_ = Field::link;
        // Goes on in the same step because feed does not call step without bytes: a last link of
        // length 0 would otherwise leave the message incomplete.
        [[fallthrough]];
    case Field::link: {
        if (!fillVariable(links_.back(), bytes)) {
            return false;
        }
        // The link being filled is already in links_, so the sizes match on the last one.
        if (links_.size() == count_) {
            state_ = State::complete;
            return false;
        }
        field_ = Field::length;
        return true;
    }
    }
    return false;
}

// Moves bytes into the fixed-size header field until it holds `size` of them.
bool HandoffReader::fill(std::string_view& bytes, std::size_t size)
{
    // With three of four bytes held and ten arriving, one is taken and nine stay in the view for
    // the next field.
    const auto take = std::min(size - header_.size(), bytes.size());
    header_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    return header_.size() == size;
}

// Moves bytes into a field of the length just read until it holds all of them.
bool HandoffReader::fillVariable(std::string& field, std::string_view& bytes) const
{
    const auto take = std::min<std::size_t>(length_ - field.size(), bytes.size());
    field.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    return field.size() == length_;
}

std::uint32_t HandoffReader::number() const
{
    std::uint32_t value = 0;
    for (const char byte : header_) {
        // The unsigned cast keeps a byte from 0x80 up from being sign-extended over the higher
        // bits.
        value = (value << 8) | static_cast<unsigned char>(byte);
    }
    return value;
}

void HandoffReader::refuse()
{
    // Final, since feed steps only while incomplete; the remaining counters therefore need no
    // reset.
    state_ = State::refused;
    links_.clear();
    links_.shrink_to_fit();
    token_.clear();
    token_.shrink_to_fit();
    header_.clear();
}

} // namespace ondrevo
