// torvex-enrich: fingerprints, AcoustID and MusicBrainz look-ups, cover art
// and tag writes from the command line. Answers are JSON on standard output;
// a failure is its message on standard error and exit status 1.
//
//   torvex-enrich fingerprint FILE
//   torvex-enrich acoustid FINGERPRINT SECONDS      (key from ACOUSTID_API_KEY)
//   torvex-enrich mb-lookup RECORDING_ID
//   torvex-enrich mb-search TITLE ARTIST
//   torvex-enrich cover RELEASE_ID SIZE OUT_FILE
//   torvex-enrich tags FILE JSON [COVER_FILE]
//   torvex-enrich similarity TEXT_A TEXT_B         (the metadata text similarity)
//
// The services' addresses come from TORVEX_DJ_ACOUSTID_URL,
// TORVEX_DJ_MUSICBRAINZ_URL and TORVEX_DJ_COVERART_URL when set.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "acoustid/acoustid.h"
#include "cover_art_archive/cover_art_archive.h"
#include "fingerprint/fingerprint.h"
#include "foundation/json.h"
#include "metadata_diff/metadata_diff.h"
#include "musicbrainz/musicbrainz.h"
#include "strict_json/record_reader.h"
#include "tag_writer/tag_writer.h"

namespace {

using namespace torvex;

// The fields of the tags command's JSON.
struct TagFields {
  // Each field is optional so that "not given" differs from an empty text or 0. main copies every
  // field into TagUpdates as it is, the empty ones included.
  std::optional<std::string> title, artist, album, album_artist, genre;
  std::optional<std::int32_t> year;
  std::optional<std::uint32_t> track_number;

  // One list of keys serves const and non-const records, since Self takes either. A new field
  // needs a line here, its copy in main's tags part and its name in the JSON option's help text.
  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("title", s.title);
    v("artist", s.artist);
    v("album", s.album);
    v("album_artist", s.album_artist);
    v("genre", s.genre);
    v("year", s.year);
    v("track_number", s.track_number);
  }
};

// Wraps the bare number so that the answer is an object with one key, like the other commands'
// answers, and not a lone number.
struct SimilarityAnswer {
  double similarity = 0.0;

  template <class Self, class V>
  static void describe(Self& s, V&& v) {
    v("similarity", s.similarity);
  }
};

// Returns the exit status, so a command can end with "return fail(...)". Standard output is left
// untouched.
int fail(const foundation::Error& error) {
  std::cerr << error.to_string() << '\n';
  return 1;
}

// Turns a look-up's result straight into the exit status: a failure goes through fail, and a value
// is written as one line of JSON. T has to be a type that to_json_text can write.
template <class T>
int answer(const foundation::Result<T>& result) {
  if (!result) return fail(result.error());
  std::cout << foundation::to_json_text(*result) << '\n';
  return 0;
}

// Takes text that is already JSON and escapes nothing, so callers must have quoted their strings
// first.
int print(const std::string& json) {
  std::cout << json << '\n';
  return 0;
}

// Binary mode keeps a cover's bytes as they are. A file that opens but holds nothing gives an
// empty string, not an error.
foundation::Result<std::string> read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return foundation::Error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Fingerprints, AcoustID and MusicBrainz look-ups, cover art and tag writes"};
  // Exactly one subcommand must be given. The tags part at the end of main relies on this, as it
  // makes no test of its own.
  app.require_subcommand(1);

  // Some of these are bound to two subcommands: file to fingerprint and tags, id to mb-lookup and
  // cover. They cannot clash, as one subcommand runs per call. CLI11 keeps references to them, so
  // they must live until the parse is over.
  std::string file, fingerprint_text, id, title, artist, size, out, json;
  std::optional<std::string> cover;
  double seconds = 0;

  auto* fp = app.add_subcommand("fingerprint", "the file's fingerprint through fpcalc");
  fp->add_option("FILE", file)->required();
  auto* ac = app.add_subcommand("acoustid", "the best AcoustID match of a fingerprint");
  ac->add_option("FINGERPRINT", fingerprint_text)->required();
  ac->add_option("SECONDS", seconds)->required();
  auto* lookup = app.add_subcommand("mb-lookup", "a MusicBrainz recording by its id");
  lookup->add_option("RECORDING_ID", id)->required();
  auto* search = app.add_subcommand("mb-search", "MusicBrainz recordings by title and artist");
  search->add_option("TITLE", title)->required();
  search->add_option("ARTIST", artist)->required();
  auto* art = app.add_subcommand("cover", "a release's front cover into a file");
  art->add_option("RELEASE_ID", id)->required();
  art->add_option("SIZE", size, "small, large, xl or full")->required();
  art->add_option("OUT_FILE", out)->required();
  auto* tags = app.add_subcommand("tags", "writes tags (and a cover) into an audio file");
  tags->add_option("FILE", file)->required();
  tags->add_option("JSON", json, "an object of title, artist, album, album_artist, genre, year, track_number")
      ->required();
  tags->add_option("COVER_FILE", cover);
  std::string text_a, text_b;
  auto* sim = app.add_subcommand("similarity", "how alike two metadata texts are, 0 to 1");
  sim->add_option("TEXT_A", text_a)->required();
  sim->add_option("TEXT_B", text_b)->required();
  // The macro returns from main on a parse error or a help request, so the code below can count on
  // the required options being filled.
  CLI11_PARSE(app, argc, argv);

  if (sim->parsed()) {
    return print(
        foundation::to_json_text(SimilarityAnswer{metadata_diff::calculate_string_similarity(text_a, text_b)}));
  }

  if (fp->parsed()) return answer(fingerprint::generate_fingerprint(file));
  if (ac->parsed()) {
    // getenv gives null for an unset variable, and a string must not be built from null, hence the
    // fallback in the call.
    const char* key = std::getenv("ACOUSTID_API_KEY");
    return answer(acoustid::lookup_fingerprint(key ? key : "", fingerprint_text, seconds));
  }
  if (lookup->parsed() || search->parsed()) {
    auto client = musicbrainz::MusicBrainzClient::create();
    if (!client) return fail(client.error());
    if (lookup->parsed()) return answer(client->lookup_recording(id));
    auto found = client->search_recordings("recording:" + title + " AND artist:" + artist, 5);
    if (!found) return fail(found.error());
    return print(foundation::to_json_text(musicbrainz::RecordingResponse{std::move(*found)}));
  }
  if (art->parsed()) {
    auto client = cover_art_archive::CoverArtArchive::create();
    if (!client) return fail(client.error());
    auto bytes = client->get_front_cover_data(id, size);
    if (!bytes) return fail(bytes.error());
    // Opened only after the download succeeded, because trunc empties an existing file: a failed
    // fetch leaves the old one as it was.
    std::ofstream o(out, std::ios::binary | std::ios::trunc);
    o.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    // Closing flushes the buffered bytes, so the test below also catches a write that fails only
    // then, such as on a full disk. A file that could not be opened ends in the same test.
    o.close();
    if (!o) return fail(foundation::Error("cannot write " + out));
    // Built by hand, with the path quoted by append_json_string as it may hold quotes or
    // backslashes. For a.jpg of 1200 bytes the line is {"path":"a.jpg","bytes":1200}.
    std::string text = "{\"path\":";
    foundation::append_json_string(text, out);
    return print(text + ",\"bytes\":" + std::to_string(bytes->size()) + "}");
  }
  // Only tags can get this far, since each other subcommand has returned above. A new subcommand
  // must be handled, and return, before this line.
  auto fields = strict_json::read_record_text<TagFields>(json);
  if (!fields) return fail(foundation::Error("invalid tag JSON", fields.error()));
  tag_writer::TagUpdates updates;
  updates.title = fields->title;
  updates.artist = fields->artist;
  updates.album = fields->album;
  updates.album_artist = fields->album_artist;
  updates.genre = fields->genre;
  updates.year = fields->year;
  updates.track_number = fields->track_number;
  // The cover is read before write_tags is called, so an unreadable cover ends the command while
  // the audio file is still untouched.
  if (cover) {
    auto bytes = read_bytes(*cover);
    if (!bytes) return fail(bytes.error());
    updates.artwork = std::vector<std::uint8_t>(bytes->begin(), bytes->end());
  }
  auto written = tag_writer::TagWriter::write_tags(file, updates);
  if (!written) return fail(written.error());
  std::string text = "{\"written\":";
  foundation::append_json_string(text, file);
  return print(text + "}");
}
