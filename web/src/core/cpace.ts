// CPace, the CFRG's balanced PAKE, in its ristretto255 / SHA-512 suite with the
// initiator-responder transcript: the password handshake of the secure link. The group and the
// hashes are @noble's; only the string encodings and the order of steps are ours.
import { ristretto255, ristretto255_hasher } from '@noble/curves/ed25519.js';
import { bytesToNumberLE, concatBytes, randomBytes } from '@noble/curves/utils.js';
import { sha512 } from '@noble/hashes/sha2.js';

const encoder = new TextEncoder();
const Point = ristretto255.Point;
type RistrettoPoint = InstanceType<typeof Point>;

const dsi = encoder.encode('CPaceRistretto255');
const iskLabel = encoder.encode('CPaceRistretto255_ISK');
// SHA-512 takes its input in blocks of 128 bytes.
const hashBlockBytes = 128;

export class HandshakeError extends Error {}

// The length as LEB128, then the bytes.
export function prependLen(data: Uint8Array): Uint8Array {
  const length: number[] = [];
  let n = data.length;
  do {
    length.push(n < 128 ? n : (n & 0x7f) | 0x80);
    n = Math.floor(n / 128);
  } while (n > 0);
  return concatBytes(Uint8Array.from(length), data);
}

export function lvCat(...pieces: Uint8Array[]): Uint8Array {
  return concatBytes(...pieces.map(prependLen));
}

// The DSI and the password fill the hash's first block (zero padding), so the work done on the
// password does not depend on its length for short ones.
export function generatorString(prs: Uint8Array, ci: Uint8Array, sid: Uint8Array): Uint8Array {
  const padding = Math.max(0, hashBlockBytes - 1 - prependLen(prs).length - prependLen(dsi).length);
  return lvCat(dsi, prs, new Uint8Array(padding), ci, sid);
}

// RFC 9496's element derivation from 64 uniform bytes (optional in @noble's hasher type, always
// there for ristretto255).
const deriveElement = ristretto255_hasher.deriveToCurve!;

export function calculateGenerator(prs: Uint8Array, ci: Uint8Array, sid: Uint8Array): RistrettoPoint {
  return deriveElement(sha512(generatorString(prs, ci, sid)));
}

// 32 random bytes with the bits above the group's 252 cleared, read little-endian; never zero.
export function sampleScalar(): bigint {
  for (;;) {
    const bytes = randomBytes(32);
    bytes[31] &= 0x0f;
    const scalar = bytesToNumberLE(bytes);
    if (scalar !== 0n) return scalar;
  }
}

export function scalarMult(scalar: bigint, point: RistrettoPoint): Uint8Array {
  return point.multiply(scalar).toBytes();
}

// y * decode(X); a share that does not decode, or a product that is the identity, ends the
// handshake.
export function scalarMultVfy(scalar: bigint, encoded: Uint8Array): Uint8Array {
  let point: RistrettoPoint;
  try {
    point = Point.fromBytes(encoded);
  } catch {
    throw new HandshakeError('the peer share is no group element');
  }
  const product = point.multiply(scalar);
  if (product.is0()) throw new HandshakeError('the shared point is the identity');
  return product.toBytes();
}

export function transcriptIr(ya: Uint8Array, ada: Uint8Array, yb: Uint8Array, adb: Uint8Array): Uint8Array {
  return concatBytes(lvCat(ya, ada), lvCat(yb, adb));
}

export function intermediateKey(sid: Uint8Array, k: Uint8Array, transcript: Uint8Array): Uint8Array {
  return sha512(concatBytes(lvCat(iskLabel, sid, k), transcript));
}

const empty = new Uint8Array(0);

// The initiator (the client): its share now, the key once the responder's share is here.
export class CpaceInitiator {
  readonly share: Uint8Array;
  private readonly scalar: bigint;

  constructor(
    prs: Uint8Array,
    ci: Uint8Array,
    private readonly sid: Uint8Array,
    scalar: bigint = sampleScalar(),
  ) {
    this.scalar = scalar;
    this.share = scalarMult(scalar, calculateGenerator(prs, ci, sid));
  }

  finish(responderShare: Uint8Array): Uint8Array {
    const k = scalarMultVfy(this.scalar, responderShare);
    return intermediateKey(this.sid, k, transcriptIr(this.share, empty, responderShare, empty));
  }
}

// The responder's whole step: its share and the key. The server takes this part; the client's
// tests and bench play it.
export function cpaceRespond(
  prs: Uint8Array,
  ci: Uint8Array,
  sid: Uint8Array,
  initiatorShare: Uint8Array,
  scalar: bigint = sampleScalar(),
): { share: Uint8Array; isk: Uint8Array } {
  const share = scalarMult(scalar, calculateGenerator(prs, ci, sid));
  const k = scalarMultVfy(scalar, initiatorShare);
  return { share, isk: intermediateKey(sid, k, transcriptIr(initiatorShare, empty, share, empty)) };
}
