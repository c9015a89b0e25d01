// Records that cross Enrolkit's boundary, the status codes it reports and the
// protocol constants of Wi-Fi Simple Config. Counts and lengths in the records
// are little-endian; WSC attribute values inside them stay big-endian.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zv::wsc {

// init() takes the enrollee and registrar values in full, while upnpInit() sets the third itself.
// The role also decides the shape of M8: a wrapped Credential for the UPnP registrar, bare
// attributes otherwise.
enum Role : uint32_t {
  WSC_ROLE_ENROLLEE = 1,
  WSC_ROLE_REGISTRAR = 2,
  WSC_ROLE_UPNP_REGISTRAR = 3,
};

#pragma pack(push, 1)
// setDeviceInfo() copies this record as a raw 219-byte block. The texts need no terminator,
// because a length precedes each one. The M1 builder uses only the low byte of a length and then
// caps it at the field size.
struct ZVXL_WPS_DEVICE_INFO {
  uint32_t manufacturerLen;
  uint8_t manufacturer[64];
  uint32_t modelNameLen;
  uint8_t modelName[32];
  uint32_t modelNumberLen;
  uint8_t modelNumber[32];
  uint32_t serialNumberLen;
  uint8_t serialNumber[32];
  uint32_t deviceNameLen;
  uint8_t deviceName[32];
  uint8_t rfBand;
  uint8_t reserved[6];
};

// Packed to 32 + 64 + 4 + 4 + 1 + 1 = 106 bytes, with both lengths placed after the arrays. init()
// and upnpInit() clamp the lengths to 32 and 64 after copying, and later copies rely on that.
struct ZVX_NEW_AP_CONFIG {
  uint8_t ssid[32];
  uint8_t key[64];
  uint32_t ssidLen;
  uint32_t keyLen;
  // One byte here but a 16-bit attribute on the wire, so 0x20 is sent as 00 20.
  uint8_t auth;
  uint8_t encr;
};

// There is no SSID length in this record, so a reader has to take the SSID from the whole 32-byte
// field.
struct ZVX_CREDENTIAL {
  uint8_t ssid[32];
  uint8_t authType[2];  // big-endian, as in the attribute
  uint8_t encrType[2];
  // Little-endian, unlike the two type fields just before it.
  uint32_t keyCount;
  uint8_t keyIndex;
  uint8_t keyLen;
  uint8_t key[64];
  uint8_t mac[6];
};

// The size works out as 4 + 11 * 112 = 1236 bytes, and the 44 trailing bytes bring it to 1280.
struct ZVX_MULTIPLE_CREDENTIALS {
  uint32_t count;
  ZVX_CREDENTIAL cred[11];
  uint8_t unused[44];
};
#pragma pack(pop)

// The records are exchanged as raw bytes, so these checks stop the build when a field change moves
// an offset that the other side depends on.
static_assert(sizeof(ZVXL_WPS_DEVICE_INFO) == 219);
static_assert(offsetof(ZVXL_WPS_DEVICE_INFO, modelNameLen) == 68);
static_assert(offsetof(ZVXL_WPS_DEVICE_INFO, modelNumber) == 108);
static_assert(offsetof(ZVXL_WPS_DEVICE_INFO, serialNumber) == 144);
static_assert(offsetof(ZVXL_WPS_DEVICE_INFO, deviceName) == 180);
static_assert(offsetof(ZVXL_WPS_DEVICE_INFO, rfBand) == 212);
static_assert(sizeof(ZVX_NEW_AP_CONFIG) == 106);
static_assert(offsetof(ZVX_NEW_AP_CONFIG, ssidLen) == 96);
static_assert(offsetof(ZVX_NEW_AP_CONFIG, auth) == 104);
static_assert(sizeof(ZVX_CREDENTIAL) == 112);
static_assert(offsetof(ZVX_CREDENTIAL, keyCount) == 36);
static_assert(offsetof(ZVX_CREDENTIAL, key) == 42);
static_assert(offsetof(ZVX_CREDENTIAL, mac) == 106);
static_assert(sizeof(ZVX_MULTIPLE_CREDENTIALS) == 1280);
static_assert(offsetof(ZVX_MULTIPLE_CREDENTIALS, unused) == 1236);

// Must stay equal to the dimension of ZVX_MULTIPLE_CREDENTIALS::cred.
constexpr size_t kMaxCredentials = 11;

// These numbers leave the library through the notifier, so existing values must not be renumbered.
// From M1 to ACK the received code is even and the sent code is the next odd one: M4 gives 14 and
// 15.
enum Status : uint32_t {
  ZVX_WPS_STATUS_PROTOCOL_START = 1,
  ZVX_WPS_STATUS_PROTOCOL_COMPLETE = 2,
  ZVX_WPS_STATUS_MSG_STARTPROTOCOL_START = 3,
  ZVX_WPS_STATUS_MSG_REQUEST_Identity = 4,
  ZVX_WPS_STATUS_MSG_RESPONSE_Identity = 5,
  ZVX_WPS_STATUS_MSG_M1_RECEIVED = 6,
  ZVX_WPS_STATUS_MSG_M1_SENT = 7,
  ZVX_WPS_STATUS_MSG_M2_RECEIVED = 8,
  ZVX_WPS_STATUS_MSG_M2_SENT = 9,
  ZVX_WPS_STATUS_MSG_M2D_RECEIVED = 10,
  ZVX_WPS_STATUS_MSG_M2D_SENT = 11,
  ZVX_WPS_STATUS_MSG_M3_RECEIVED = 12,
  ZVX_WPS_STATUS_MSG_M3_SENT = 13,
  ZVX_WPS_STATUS_MSG_M4_RECEIVED = 14,
  ZVX_WPS_STATUS_MSG_M4_SENT = 15,
  ZVX_WPS_STATUS_MSG_M5_RECEIVED = 16,
  ZVX_WPS_STATUS_MSG_M5_SENT = 17,
  ZVX_WPS_STATUS_MSG_M6_RECEIVED = 18,
  ZVX_WPS_STATUS_MSG_M6_SENT = 19,
  ZVX_WPS_STATUS_MSG_M7_RECEIVED = 20,
  ZVX_WPS_STATUS_MSG_M7_SENT = 21,
  ZVX_WPS_STATUS_MSG_M8_RECEIVED = 22,
  ZVX_WPS_STATUS_MSG_M8_SENT = 23,
  ZVX_WPS_STATUS_MSG_Done_RECEIVED = 24,
  ZVX_WPS_STATUS_MSG_Done_SENT = 25,
  ZVX_WPS_STATUS_MSG_Fail_RECEIVED = 26,
  ZVX_WPS_STATUS_MSG_Fail_SENT = 27,
  ZVX_WPS_STATUS_MSG_ACK_RECEIVED = 28,
  ZVX_WPS_STATUS_MSG_ACK_SENT = 29,
  ZVX_WPS_STATUS_MSG_SetSelectedRegistrar_SENT = 30,
  ZVX_WPS_STATUS_PROTOCOL_TIMEOUT = 31,
  ZVX_WPS_STATUS_MSG_TIMEOUT = 32,
  ZVX_WPS_STATUS_WAIT_PIN_TIMEOUT = 33,
  ZVX_WPS_STATUS_MSG_ERROR_FAIL = 34,
  ZVX_WPS_STATUS_PROTOCOL_FAILED = 35,
};

// wParam values of the notify window's WM_APP message.
constexpr uint32_t WPS_NOTIFY_STATUS = 2001;
constexpr uint32_t WPS_NOTIFY_ENROLLEE_FOUND = 0xF0000020u;
constexpr uint32_t WPS_NOTIFY_REGISTRAR_DONE = 0xF0000021u;

// Message Type values.
enum MsgType : uint8_t {
  // The value is not the message number: M2D takes 0x06, so M3 is 0x07 and M8 is 0x0C.
  MT_M1 = 0x04, MT_M2 = 0x05, MT_M2D = 0x06, MT_M3 = 0x07, MT_M4 = 0x08, MT_M5 = 0x09,
  MT_M6 = 0x0A, MT_M7 = 0x0B, MT_M8 = 0x0C, MT_ACK = 0x0D, MT_NACK = 0x0E, MT_DONE = 0x0F,
};

// EAP-WSC op-codes.
enum OpCode : uint8_t { OP_START = 1, OP_ACK = 2, OP_NACK = 3, OP_MSG = 4, OP_DONE = 5, OP_FRAG_ACK = 6 };

// Attribute types.
enum Attr : uint16_t {
  // On the wire each attribute is a big-endian 16-bit type, a 16-bit length and the value, so a
  // one-byte value costs five bytes.
  AT_ASSOC_STATE = 0x1002, AT_AUTH_TYPE = 0x1003, AT_AUTH_TYPE_FLAGS = 0x1004, AT_AUTHENTICATOR = 0x1005,
  AT_CONFIG_METHODS = 0x1008, AT_CONFIG_ERROR = 0x1009, AT_CONN_TYPE_FLAGS = 0x100D, AT_CREDENTIAL = 0x100E,
  AT_ENCR_TYPE = 0x100F, AT_ENCR_TYPE_FLAGS = 0x1010, AT_DEVICE_NAME = 0x1011, AT_DEV_PASSWORD_ID = 0x1012,
  AT_E_HASH1 = 0x1014, AT_E_HASH2 = 0x1015, AT_E_SNONCE1 = 0x1016, AT_E_SNONCE2 = 0x1017,
  AT_ENCR_SETTINGS = 0x1018, AT_ENROLLEE_NONCE = 0x101A, AT_KEY_WRAP_AUTH = 0x101E, AT_MAC_ADDR = 0x1020,
  AT_MANUFACTURER = 0x1021, AT_MSG_TYPE = 0x1022, AT_MODEL_NAME = 0x1023, AT_MODEL_NUMBER = 0x1024,
  AT_NETWORK_INDEX = 0x1026, AT_NETWORK_KEY = 0x1027, AT_NETWORK_KEY_INDEX = 0x1028, AT_NEW_PASSWORD = 0x102A,
  AT_OS_VERSION = 0x102D, AT_PUBLIC_KEY = 0x1032, AT_REGISTRAR_NONCE = 0x1039, AT_RF_BANDS = 0x103C,
  AT_R_HASH1 = 0x103D, AT_R_HASH2 = 0x103E, AT_R_SNONCE1 = 0x103F, AT_R_SNONCE2 = 0x1040,
  AT_SELECTED_REGISTRAR = 0x1041, AT_SERIAL_NUMBER = 0x1042, AT_WPS_STATE = 0x1044, AT_SSID = 0x1045,
  AT_UUID_E = 0x1047, AT_UUID_R = 0x1048, AT_VENDOR_EXT = 0x1049, AT_VERSION = 0x104A,
  AT_SEL_REG_CONFIG_METHODS = 0x1053, AT_PRIMARY_DEV_TYPE = 0x1054,
};

// 4 + 4 + 8 + 1 + 1 bytes, in the order named here.
constexpr size_t kHeaderLen = 18;     // EAPOL + EAP + expanded type + op-code + flags
// 1536 bits, the size of the Diffie-Hellman group that Simple Config uses.
constexpr size_t kPublicKeyLen = 192;
constexpr size_t kNonceLen = 16;
constexpr size_t kMaxEncrypted = 1280;

}  // namespace zv::wsc
