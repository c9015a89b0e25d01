// libFuzzer target: the settings file as the connection manager reads it.
// The file is outside input (any editor or older tool may have written it):
// the input fills a settings store with values under the profile keys and
// raw texts for the codec, then the program's reads run over it. Checks
// beside the sanitizers: the codec decodes what it encoded, and a profile
// read from any file keeps every text terminated inside its field.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/IniStore.h"
#include "core/ProfileStore.h"
#include "fuzzinput.h"

namespace {

constexpr const char kFile[] = ".\\Set.dll";

const char* const kKeys[] = {
    "Profile Name", "Channel", "Network Mode", "SSID", "TxRateAuto", "WEP Type", "WEP KeyLength", "WEP KeyType",
    "WEP DefaultKey", "WEP AuthenticationMode", "WEP Key1", "WEP Key2", "WEP Key3", "WEP Key4", "WPA PSK",
    "Preamble Type", "Fragmentation Threshold", "RTS Threshold", "Transmit Power", "PowerSave Mode",
    "Wireless Mode", "CertificateHash", "CertificateName", "DomainName", "LoginName", "Profile Number",
    "Current Profile", "Default WEP Key1", "Default WEP Key4"};

[[noreturn]] void Fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "settings fuzz: %s (%zu bytes)\n", what, text.size());
  std::abort();
}

void CheckTerminated(const char* field, size_t size, const char* what) {
  if (!std::memchr(field, 0, size)) Fail(what, std::string(field, size));
}

// A text the private-profile format keeps as it is once encoded: blanks
// and tabs at either end and a value quoted whole with single quotes are
// taken off by the store (as the system's files do), which the codec does
// not escape, so those are left out of the round trip through the store.
bool SurvivesStore(const std::string& t) {
  if (t.empty()) return true;
  if (t.front() == '\t' || t.back() == '\t') return false;
  return !(t.size() >= 2 && t.front() == '\'' && t.back() == '\'');
}

std::string Text(zvfuzz::Input& in) {
  std::vector<uint8_t> b = in.Piece();
  std::string s(b.begin(), b.end());
  return s.substr(0, s.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zvfuzz::Input in(data, size);
  MemoryIniStore store;
  CIniFile ini;
  ini.SetStore(&store);
  // The program's reads walk up to 99 stored profiles each: a few per input
  // keep the inputs many.
  int programRuns = 0;
  for (int n = 0; n < 64 && !in.Empty(); ++n) {
    switch (in.U8() % 4) {
      case 0: {
        // A stored text decoded into a caller's buffer of any size.
        const std::string raw = Text(in);
        const size_t capacity = in.U16() % 600;
        std::vector<uint8_t> out(capacity);
        zvfuzz::Exact buffer(out);
        const size_t got = CIniFile::Decode(raw.c_str(), capacity ? reinterpret_cast<char*>(buffer.data()) : nullptr,
                                            capacity);
        if (capacity && (got >= capacity || buffer.data()[got] != 0)) Fail("decode ran past its buffer", raw);
        break;
      }
      case 1: {
        // What the program writes, it reads back.
        const std::string text = Text(in);
        const std::string cut = text.substr(0, CIniFile::kMaxValue);
        char back[CIniFile::kMaxValue + 1];
        const std::string encoded = CIniFile::Encode(text.c_str());
        CIniFile::Decode(encoded.c_str(), back, sizeof back);
        if (cut != back) Fail("encode then decode changed the text", text);
        ini.WriteString("Profile-1", "Probe", text.c_str(), kFile);
        char read[CIniFile::kMaxValue + 1];
        ini.ReadString("Profile-1", "Probe", "", read, sizeof read, kFile);
        if (SurvivesStore(cut) && cut != read) Fail("write then read changed the text", text);
        break;
      }
      case 2: {
        // A value as any tool may have stored it.
        char section[16];
        const uint8_t which = in.U8();
        if (which & 0x80)
          std::snprintf(section, sizeof section, "Current Setting");
        else
          std::snprintf(section, sizeof section, "Profile-%d", which % 101);
        const char* key = kKeys[in.U8() % (sizeof kKeys / sizeof kKeys[0])];
        store.Put(section, key, Text(in).c_str(), kFile);
        break;
      }
      default: {
        // The program's reads and edits over whatever the file holds.
        if (++programRuns > 2) break;
        CProfileStore profiles;
        profiles.SetStore(&store);
        profiles.SetIniFileName(kFile);
        CStringArray names;
        const int count = profiles.LoadProfileNames(names);
        if (count < 0 || count > CProfileStore::kMaxProfiles) Fail("profile count out of range", "");
        PROFILE_SETTING p{};
        const int index = 1 + in.U8() % 100;
        profiles.ReadProfile(index, &p);
        CheckTerminated(p.szSSID, sizeof p.szSSID, "SSID not terminated");
        for (auto& k : p.szWEPKey) CheckTerminated(k, sizeof k, "WEP key not terminated");
        CheckTerminated(p.szPassphrase, sizeof p.szPassphrase, "passphrase not terminated");
        CheckTerminated(p.szCAHash, sizeof p.szCAHash, "hash not terminated");
        CheckTerminated(p.szClientCertHash, sizeof p.szClientCertHash, "name not terminated");
        CheckTerminated(p.szDomainName, sizeof p.szDomainName, "domain not terminated");
        CheckTerminated(p.szLoginName, sizeof p.szLoginName, "login not terminated");
        const int current = profiles.GetValidCurrentProfile();
        if (current < 0 || current > count) Fail("current profile out of range", "");
        switch (in.U8() % 3) {
          case 0:
            // Deleting moves every later profile down: a short list shows it.
            if (count <= 8) profiles.DeleteProfile(index, count);
            break;
          case 1: profiles.AddProfile(&p, Text(in).c_str()); break;
          default: profiles.FindProfile(Text(in).c_str()); break;
        }
        break;
      }
    }
  }
  return 0;
}
