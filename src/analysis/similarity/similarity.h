#pragma once

// Similarity: the measures by which two library tracks are compared. The
// audio hash identifies a file's decoded audio whatever its container, tags
// or name.
//
// Plain functions on the caller's thread; calls may run in parallel.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "models/models.h"
#include "models/similarity.h"

namespace torvex::similarity {

// The figures of calculate_metadata_similarity, a record of the library's.
using models::MetadataSimilarity;

// The SHA-256 of the decoded audio as 64 lower-case hex digits. The first
// audio track with a decoder is decoded whole; each block goes into the
// digest channel by channel, every frame of a channel in time order, each
// sample as its 32-bit float in little-endian byte order. Packets that fail
// to decode are skipped; a track that yields no block hashes to the digest
// of no data. Fails with "Failed to open audio file", "Unsupported format",
// "No audio track found" or "Unsupported codec" (the cause attached). Keeps
// one decoded block at a time.
foundation::Result<std::string> calculate_audio_hash(const std::filesystem::path& path);

// The share of equal bits of two acoustic fingerprints given in standard
// Base64 (RFC 4648 alphabet with "+" and "/", padding required): the bits
// of the common length that agree over 8 x the longer length, so bytes
// beyond the shorter one disagree; 0 when either is empty. Fails with
// "Failed to decode first fingerprint" or "Failed to decode second
// fingerprint", the decoder's refusal as cause.
foundation::Result<double> calculate_fingerprint_similarity(std::string_view a, std::string_view b);

// calculate_fingerprint_similarity of two fingerprints already decoded.
double fingerprint_bytes_similarity(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

// Title, artist and album by the text similarity of metadata; overall =
// 0.4 title + 0.4 artist + 0.2 album.
MetadataSimilarity calculate_metadata_similarity(const models::Track& a, const models::Track& b);

// The three field similarities with their overall figure.
MetadataSimilarity combine_metadata_similarity(double title, double artist, double album);

// 0..1 from the duration difference (half the weight), and the bitrates and
// sample rates (a quarter each, counted only when both tracks have one).
double calculate_audio_characteristics_similarity(const models::Track& a, const models::Track& b);

// Strict standard Base64: the length a multiple of 4, only the RFC 4648
// alphabet, "=" only as one or two final padding characters, and no bits
// set past the data in the last character. Refusals name the offending
// offset.
foundation::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace torvex::similarity
