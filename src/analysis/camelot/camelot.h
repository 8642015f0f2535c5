#pragma once

// Camelot: the Camelot wheel of DJ key notation. Converts key texts ("A Minor",
// "Db Major") to Camelot codes ("8A", "3B") and back, gives each code its
// display colour, lists a code's harmonic neighbours and names the
// relationship of two codes.
//
// Plain functions over texts; none fails: a text that is not a key or a code
// yields "Unknown", "#808080", an empty list or a one-element list as each
// function says. The two lookup tables are built once on first use (thread
// safe) and never change afterwards, so every function may run on any thread.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvex::camelot {

// Key text -> code (24 entries; majors written with flats, minors with
// sharps). Built on first use.
const std::map<std::string, std::string, std::less<>>& CAMELOT_MAP();
// Code -> key text (24 entries). Built on first use.
const std::map<std::string, std::string, std::less<>>& CAMELOT_TO_KEY();

// The code of a key text; sharps are retried as flats ("C# Major" -> "3B").
// "Unknown" for anything else (case and spacing matter).
std::string key_to_camelot(std::string_view key);

// The key text of a code, exact lookup ("3B" -> "Db Major"); "Unknown".
std::string camelot_to_key(std::string_view code);

// Every key text of the code in byte order, then the code itself. A text that
// is no code gives a list holding only that text.
std::vector<std::string> keys_for_camelot(std::string_view code);

// "#RRGGBB" for the code's number (13 wraps to 1); the minor ("A") colour is
// the major colour dimmed to 70 %. "#808080" for a text that is no code.
std::string get_camelot_color(std::string_view code);

// Open Key text: the code's number text followed by "m" (letter A) or "d"
// ("8A" -> "8m"); "Unknown" when the code is shorter than two bytes or its
// last character is not ASCII.
std::string camelot_to_openkey(std::string_view code);

// The code itself, the next and previous number with the same letter, and the
// same number with the other letter. Empty for an invalid code or a number
// outside 1..12.
std::vector<std::string> get_harmonic_matches(std::string_view code);

// The harmonic matches graded "Perfect", "Very Compatible" or "Energy Change",
// then the numbers two steps away graded "Compatible". Empty when invalid.
std::vector<std::pair<std::string, std::string>> get_extended_harmonic_matches(std::string_view code);

// "Same key (perfect match)", "Adjacent key (smooth transition)",
// "Energy change (major/minor switch)" or "Incompatible keys (may clash)".
std::string get_key_relationship(std::string_view a, std::string_view b);

}  // namespace torvex::camelot
