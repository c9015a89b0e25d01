#!/usr/bin/env python3
"""Independent WSC computations for the tests, from the published
algorithms with python's hashlib/hmac and pow(); AES via the cryptography
package when present. Input and output are JSON objects of hex strings."""
import hashlib, hmac, json, sys

P = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
    "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
    "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF05"
    "98DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB"
    "9ED529077096966D670C354E4ABC9804F1746C08CA237327FFFFFFFFFFFFFFFF", 16)

def h(x): return bytes.fromhex(x)

def kdf(key, label, bits):
    out = b""
    i = 1
    while len(out) < bits // 8:
        out += hmac.new(key, i.to_bytes(4, "big") + label + bits.to_bytes(4, "big"), hashlib.sha256).digest()
        i += 1
    return out[: bits // 8]

def main():
    q = json.loads(sys.argv[1])
    r = {}
    if "priv" in q:
        secret = pow(int(q["peer"], 16), int(q["priv"], 16), P).to_bytes(192, "big")
        dhkey = hashlib.sha256(secret).digest()
        kdk = hmac.new(dhkey, h(q["n1"]) + h(q["mac"]) + h(q["n2"]), hashlib.sha256).digest()
        keys = kdf(kdk, b"Wi-Fi Easy and Secure Key Derivation", 640)
        r.update(secret=secret.hex(), authkey=keys[:32].hex(), kwk=keys[32:48].hex(), emsk=keys[48:80].hex())
    if "authkey" in q and "pw" in q:
        ak, pw = h(q["authkey"]), h(q["pw"])
        half = len(pw) // 2
        psk1 = hmac.new(ak, pw[:half], hashlib.sha256).digest()[:16]
        psk2 = hmac.new(ak, pw[half:2 * half], hashlib.sha256).digest()[:16]
        r.update(psk1=psk1.hex(), psk2=psk2.hex())
        if "snonce" in q:
            r["hash1"] = hmac.new(ak, h(q["snonce"]) + psk1 + h(q["pke"]) + h(q["pkr"]), hashlib.sha256).hexdigest()
    if "authkey" in q and "prev" in q:
        r["authenticator"] = hmac.new(h(q["authkey"]), h(q["prev"]) + h(q["cur"]), hashlib.sha256).hexdigest()[:16]
    if "kwk" in q and "es" in q:
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
        es = h(q["es"])
        d = Cipher(algorithms.AES(h(q["kwk"])), modes.CBC(es[:16])).decryptor()
        plain = d.update(es[16:]) + d.finalize()
        pad = plain[-1]
        body = plain[:-pad]
        kwa = hmac.new(h(q["authkey"]), body[:-12], hashlib.sha256).digest()[:8]
        r.update(plain=body.hex(), pad=pad, kwa_ok=(body[-12:-8] == b"\x10\x1e\x00\x08" and body[-8:] == kwa))
    if "kdf_key" in q:
        r["kdf"] = kdf(h(q["kdf_key"]), q["label"].encode(), int(q["bits"])).hex()
    print(json.dumps(r))

main()
