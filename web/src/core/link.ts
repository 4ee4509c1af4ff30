// The secure link's keys and sealing (docs/protocol.md, "The secure link"): the channel
// identifier and secrets of the handshake, the keys both sides derive from its ISK, the
// confirmation tags, the sealed frames of calls and answers, and the live channel's messages.
// Both ends use this module in the client's tests; the server speaks the same bytes.
import { equalBytes } from '@noble/curves/utils.js';
import { xchacha20poly1305 } from '@noble/ciphers/chacha.js';
import { hkdf } from '@noble/hashes/hkdf.js';
import { hmac } from '@noble/hashes/hmac.js';
import { sha256, sha512 } from '@noble/hashes/sha2.js';
import { concatBytes } from '@noble/hashes/utils.js';
import { fromBase64, toBase64 } from './cipher';
import { lvCat } from './cpace';

const encoder = new TextEncoder();
const ascii = (text: string) => encoder.encode(text);

export class LinkError extends Error {}

// A frame's plaintext is at most this long; its ciphertext 16 bytes more.
export const framePlainBytes = 64 * 1024;
export const frameTagBytes = 16;
export const sessionIdLength = 22;

export function be64(n: number | bigint): Uint8Array {
  const bytes = new Uint8Array(8);
  new DataView(bytes.buffer).setBigUint64(0, BigInt(n));
  return bytes;
}

export function be32(n: number): Uint8Array {
  const bytes = new Uint8Array(4);
  new DataView(bytes.buffer).setUint32(0, n);
  return bytes;
}

// Base64url without padding, strictly: anything else is refused.
export function toBase64Url(bytes: Uint8Array): string {
  return toBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

export function fromBase64Url(text: string): Uint8Array {
  if (/[^A-Za-z0-9_-]/.test(text) || text.length % 4 === 1) throw new LinkError('not Base64url');
  const standard = text.replace(/-/g, '+').replace(/_/g, '/');
  const bytes = fromBase64(standard + '='.repeat((4 - (standard.length % 4)) % 4));
  // The unused bits of the last character must be zero, so each value has one spelling.
  if (toBase64Url(bytes) !== text) throw new LinkError('not Base64url');
  return bytes;
}

// The password's secret: the 32 hex digits of its MD5 as ASCII (what the server keeps).
export function passwordSecret(authCode: string): Uint8Array {
  return ascii(authCode);
}

export function deviceSecret(deviceKey: Uint8Array): Uint8Array {
  return sha256(deviceKey);
}

// Binds the server's node and the address the client used, and the device (empty for the
// password): a relay that points the client elsewhere makes the keys differ.
export function channelIdentifier(node: string, origin: string, device: string): Uint8Array {
  return lvCat(ascii('plenk link 1'), encoder.encode(node), ascii(origin), ascii(device));
}

export interface LinkKeys {
  confirmClient: Uint8Array;
  confirmServer: Uint8Array;
  clientToServer: Uint8Array;
  serverToClient: Uint8Array;
  live: Uint8Array;
  noncePrefixClient: Uint8Array;
  noncePrefixServer: Uint8Array;
}

export function deriveLinkKeys(isk: Uint8Array, sid: Uint8Array): LinkKeys {
  const key = (label: string, n = 32) => hkdf(sha512, isk, sid, ascii('plenk link 1 ' + label), n);
  return {
    confirmClient: key('confirm client'),
    confirmServer: key('confirm server'),
    clientToServer: key('client to server'),
    serverToClient: key('server to client'),
    live: key('live'),
    noncePrefixClient: key('nonce client', 8),
    noncePrefixServer: key('nonce server', 8),
  };
}

export function clientConfirmation(keys: LinkKeys, sid: Uint8Array): Uint8Array {
  return hmac(sha512, keys.confirmClient, concatBytes(ascii('client'), sid));
}

export function serverConfirmation(keys: LinkKeys, sid: Uint8Array): Uint8Array {
  return hmac(sha512, keys.confirmServer, concatBytes(ascii('server'), sid));
}

// Compared in constant time (@noble's equalBytes).
export function sameTag(a: Uint8Array, b: Uint8Array): boolean {
  return a.length === b.length && equalBytes(a, b);
}

export type Direction = 'call' | 'answer';

// The frames of one call or one answer, in order: frame i of counter n under the direction's
// key, nonce `prefix || be64(n) || be64(i)`, associated data `session || direction || final`.
export class FrameSealer {
  private index = 0;
  private ended = false;
  private readonly head: Uint8Array;

  constructor(
    private readonly key: Uint8Array,
    private readonly prefix: Uint8Array,
    session: string,
    private readonly counter: number,
    direction: Direction,
  ) {
    this.head = concatBytes(ascii(session), ascii(direction));
  }

  private cipher(final: boolean) {
    const nonce = concatBytes(this.prefix, be64(this.counter), be64(this.index));
    return xchacha20poly1305(this.key, nonce, concatBytes(this.head, Uint8Array.of(final ? 1 : 0)));
  }

  // The frame as it goes on the wire: be32(length) || ciphertext.
  seal(plain: Uint8Array, final: boolean): Uint8Array {
    if (this.ended) throw new LinkError('sealed after the final frame');
    if (plain.length > framePlainBytes) throw new LinkError('frame too long');
    const sealed = this.cipher(final).encrypt(plain);
    ++this.index;
    this.ended = final;
    return concatBytes(be32(sealed.length), sealed);
  }

  // A frame's plaintext and whether it was the last. The flag is known only from which form
  // opens, so a reader need not wait for the next frame to know.
  open(sealed: Uint8Array): { plain: Uint8Array; final: boolean } {
    if (this.ended) throw new LinkError('a frame after the final one');
    for (const final of [false, true]) {
      let plain: Uint8Array;
      try {
        plain = this.cipher(final).decrypt(sealed);
      } catch {
        continue;
      }
      ++this.index;
      this.ended = final;
      return { plain, final };
    }
    throw new LinkError('a frame that does not open');
  }

  get finished(): boolean {
    return this.ended;
  }
}

// Cuts a byte stream into frames (be32 length || ciphertext) as the bytes arrive.
export class FrameReader {
  private pending: Uint8Array[] = [];
  private pendingBytes = 0;

  push(bytes: Uint8Array): Uint8Array[] {
    if (bytes.length > 0) this.pending.push(bytes);
    this.pendingBytes += bytes.length;
    const frames: Uint8Array[] = [];
    while (this.pendingBytes >= 4) {
      if (this.pending[0].length < 4) this.pending = [concatBytes(...this.pending)];
      const first = this.pending[0];
      const length = new DataView(first.buffer, first.byteOffset, 4).getUint32(0);
      if (length < frameTagBytes || length > framePlainBytes + frameTagBytes) throw new LinkError('bad frame length');
      // The pieces are joined only once the whole frame is here.
      if (this.pendingBytes < 4 + length) break;
      const all = this.pending.length === 1 ? first : concatBytes(...this.pending);
      frames.push(all.slice(4, 4 + length));
      const rest = all.subarray(4 + length);
      this.pending = rest.length > 0 ? [rest] : [];
      this.pendingBytes = rest.length;
    }
    return frames;
  }

  get empty(): boolean {
    return this.pendingBytes === 0;
  }
}

// The live channel: each direction's key for the channel opened with counter n, and the tag
// that opens it.
export function liveTag(keys: LinkKeys, counter: number): Uint8Array {
  return hmac(sha512, keys.live, concatBytes(ascii('live'), be64(counter)));
}

export class LiveSealer {
  private index = 0;
  private readonly key: Uint8Array;

  constructor(
    keys: LinkKeys,
    private readonly counter: number,
    side: 'client' | 'server',
  ) {
    this.key = hkdf(sha512, keys.live, be64(counter), ascii(side), 32);
  }

  private cipher() {
    return xchacha20poly1305(this.key, concatBytes(be64(this.counter), be64(this.index++), new Uint8Array(8)));
  }

  seal(plain: Uint8Array): Uint8Array {
    return this.cipher().encrypt(plain);
  }

  // A message out of order or altered does not open: the channel must close.
  open(sealed: Uint8Array): Uint8Array {
    try {
      return this.cipher().decrypt(sealed);
    } catch {
      throw new LinkError('a live message that does not open');
    }
  }
}
