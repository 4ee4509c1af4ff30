// The wire cipher: AES-256 in counter mode over PKCS7-padded UTF-8, as Base64. The key is the
// server's origin as the page reached it, cut or left-padded with "0" to 32 characters. The
// page may run on plain HTTP, where crypto.subtle is missing, hence the pure-JS primitives.
import { ctr } from '@noble/ciphers/aes.js';
import { md5 } from '@noble/hashes/legacy.js';

// The vector text every instance uses unless its configuration names another one.
export const defaultIvText = 'mkqtdzrwbhxvjnsl';

export class CipherError extends Error {}

const encoder = new TextEncoder();
const decoder = new TextDecoder('utf-8', { fatal: false });

export function deriveKeyText(keyText: string): string {
  return keyText.length >= 32 ? keyText.slice(0, 32) : keyText.padStart(32, '0');
}

export function toBase64(bytes: Uint8Array): string {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000)
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

// Standard Base64 with padding; anything else (a page of HTML, say) is refused. The browser's
// own decoder does the work: a list of a thousand tasks is half a megabyte of it.
const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string, options: object) => Uint8Array })
  .fromBase64;

export function fromBase64(text: string): Uint8Array {
  if (text.length % 4 !== 0 || /[^A-Za-z0-9+/=]/.test(text)) throw new CipherError('not Base64');
  try {
    if (nativeFromBase64) return nativeFromBase64(text, { lastChunkHandling: 'strict' });
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  } catch {
    throw new CipherError('not Base64');
  }
}

export class WireCipher {
  private readonly key: Uint8Array;
  private readonly iv: Uint8Array;

  constructor(keyText: string, ivText = defaultIvText) {
    this.key = encoder.encode(deriveKeyText(keyText));
    this.iv = encoder.encode(ivText);
    if (this.key.length !== 32) throw new CipherError('the key text must be ASCII');
    if (this.iv.length !== 16) throw new CipherError('the vector text must be 16 bytes');
  }

  encrypt(plain: string): string {
    const data = encoder.encode(plain);
    const n = 16 - (data.length % 16);
    const padded = new Uint8Array(data.length + n);
    padded.set(data);
    padded.fill(n, data.length);
    return toBase64(ctr(this.key, this.iv).encrypt(padded));
  }

  decrypt(base64: string): string {
    const sealed = fromBase64(base64);
    if (sealed.length === 0 || sealed.length % 16 !== 0) throw new CipherError('bad length');
    const padded = ctr(this.key, this.iv).decrypt(sealed);
    const n = padded[padded.length - 1];
    if (n < 1 || n > 16) throw new CipherError('bad padding');
    for (let i = padded.length - n; i < padded.length; ++i)
      if (padded[i] !== n) throw new CipherError('bad padding');
    return decoder.decode(padded.subarray(0, padded.length - n));
  }
}

// The login code: MD5 of the password's UTF-8 bytes as 32 lower-case hex digits.
export function authCodeOf(password: string): string {
  return Array.from(md5(encoder.encode(password)), (b) => b.toString(16).padStart(2, '0')).join('');
}
