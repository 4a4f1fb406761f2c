// Linked into every test and benchmark program: the services that know discs are looked for on
// 127.0.0.1, where nothing answers unless a test serves them itself, and their answers are kept
// in a cache folder of the program's own, so that no test reaches a public service or sees
// another's answers.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct TOfflineServices {
  std::string CacheFolder;

  TOfflineServices() {
    setenv("TAVRUNE_ACCURATERIP_URL", "http://127.0.0.1:1/accuraterip", 1);
    setenv("TAVRUNE_MUSICBRAINZ_URL", "http://127.0.0.1:1/ws/2", 1);
    setenv("TAVRUNE_COVERART_URL", "http://127.0.0.1:1/coverart", 1);
    setenv("TAVRUNE_CTDB_URL", "http://127.0.0.1:1/ctdb", 1);
    std::string Pattern =
        (std::filesystem::temp_directory_path() / "tavrune-cache-XXXXXX").string();
    if (mkdtemp(Pattern.data())) {
      CacheFolder = Pattern;
      setenv("XDG_CACHE_HOME", CacheFolder.c_str(), 1);
    }
  }
  ~TOfflineServices() {
    std::error_code Ignored;
    if (!CacheFolder.empty())
      std::filesystem::remove_all(CacheFolder, Ignored);
  }
};

const TOfflineServices OfflineServices;

} // namespace
