// The WSC message parser: walks a message's attributes into the peer record,
// opens Encrypted Settings and collects the settings and credentials they
// carry. It never reads outside the message nor writes outside a field: an
// attribute whose length does not fit the message or its field makes the
// whole message malformed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "keys.h"
#include "records.h"

namespace zv::wsc {

#pragma pack(push, 1)
// The peer information record (scAPinfo). Values are raw, big-endian as received.
struct PeerInfo {
  uint8_t version;
  uint8_t enrolleeNonce[16];
  uint8_t registrarNonce[16];
  uint8_t uuidE[16];
  uint8_t uuidR[16];
  uint8_t publicKey[192];
  uint8_t authenticator[8];
  uint8_t hash1[32];  // R-Hash1
  uint8_t hash2[32];  // R-Hash2
  uint8_t iv[16];
  uint8_t encrypted[1280];
  uint16_t encryptedLen;
  uint8_t decrypted[1280];
  uint8_t authTypeFlags[2];
  uint8_t encrTypeFlags[2];
  uint8_t connTypeFlags;
  uint8_t configMethods[2];
  uint8_t manufacturer[64];
  uint8_t modelName[32];
  uint8_t modelNumber[32];
  uint8_t serialNumber[32];
  uint8_t primaryDeviceType[8];
  uint8_t deviceName[32];
  uint8_t rfBands;
  uint8_t assocState[2];
  uint8_t configError[2];
  uint8_t devicePasswordId[2];
  uint8_t osVersion[4];
  uint8_t wpsState;
  uint8_t mac[6];
  uint8_t sNonce1[16];
  uint8_t sNonce2[16];
  uint8_t keyWrapAuth[8];
  uint8_t ssid[32];
  uint8_t authType[2];
  uint8_t encrType[2];
  uint8_t networkKey[64];
  uint8_t networkKeyLen;
  uint8_t networkIndex;
  uint8_t newPassword[64];
  // Beyond the classic record: the enrollee's hashes, which the registrar
  // must check against the secret nonces of M5 and M7.
  uint8_t eHash1[32];
  uint8_t eHash2[32];
  uint8_t ssidLen;
};
#pragma pack(pop)

// The block WPS_NOTIFY_ENROLLEE_FOUND points at: device name, RF bands,
// association state, configuration error, device password ID, OS version.
constexpr size_t kEnrolleeFoundBlockLen = 32 + 1 + 2 + 2 + 2 + 4;
static_assert(offsetof(PeerInfo, osVersion) + 4 - offsetof(PeerInfo, deviceName) == kEnrolleeFoundBlockLen);

enum class ParseResult { Match, Mismatch, Malformed };

// Everything a message may change, parsed into a copy that the engine commits
// only when the message is accepted. A copy holds what Encrypted Settings
// revealed (secret nonces, keys), so it is wiped when it goes.
struct ParseState {
  PeerInfo info{};
  ZVX_MULTIPLE_CREDENTIALS creds{};
  ZVX_NEW_AP_CONFIG ap{};
  ~ParseState();
};

struct ParseReport {
  ParseResult result = ParseResult::Malformed;
  uint8_t msgType = 0;
  bool hasMsgType = false;
  uint32_t parsedLength = 0;        // 18 + the attributes walked
  size_t authenticatorOffset = SIZE_MAX;  // within the attributes
  bool hasEncrypted = false;
  bool decryptedOk = false;         // opened, padding and Key Wrap Authenticator checked
  bool credentialsWritten = false;
  bool apAdopted = false;
  std::vector<uint16_t> seen;       // top-level attribute types in order
  std::vector<uint16_t> innerSeen;  // attribute types inside the opened Encrypted Settings
  bool hasInner(uint16_t t) const;
  bool has(uint16_t t) const;
};

// Parses the attributes of one message (`attrs`, without the 18-byte header).
// `keys` opens the Encrypted Settings when `expected` is M3..M8 (7..12).
ParseReport WscParseMessage(uint8_t expected, const uint8_t* attrs, size_t len, const SessionKeys* keys,
                            ParseState& state);

// Checks an EAP-WSC frame's header and yields its attribute span (EAP length,
// not trailing link padding). False for anything that is not a complete,
// unfragmented EAP-WSC frame.
bool wscFrameAttributes(const uint8_t* frame, size_t len, const uint8_t** attrs, size_t* attrsLen, uint8_t* opCode);

}  // namespace zv::wsc
