import { describe, expect, it } from 'vitest';
import { bytesToHex, hexToBytes } from '@noble/hashes/utils.js';
import { bytesToNumberLE } from '@noble/curves/utils.js';
import {
  CpaceInitiator,
  HandshakeError,
  calculateGenerator,
  cpaceRespond,
  intermediateKey,
  lvCat,
  scalarMult,
  scalarMultVfy,
  transcriptIr,
} from './cpace';
import vectors from './fixtures/cpace-ristretto255.json';

const hex = hexToBytes;
const scalar = (text: string) => bytesToNumberLE(hex(text));
const ascii = (text: string) => new TextEncoder().encode(text);

describe('CPace over ristretto255 with SHA-512', () => {
  it('reproduces the published vectors byte for byte', () => {
    const g = calculateGenerator(hex(vectors.prs), hex(vectors.ci), hex(vectors.sid));
    expect(bytesToHex(g.toBytes())).toBe(vectors.g);
    const ya = scalarMult(scalar(vectors.ya), g);
    const yb = scalarMult(scalar(vectors.yb), g);
    expect([bytesToHex(ya), bytesToHex(yb)]).toEqual([vectors.Ya, vectors.Yb]);
    const k = scalarMultVfy(scalar(vectors.ya), yb);
    expect(bytesToHex(k)).toBe(vectors.K);
    expect(bytesToHex(scalarMultVfy(scalar(vectors.yb), ya))).toBe(vectors.K);
    const transcript = transcriptIr(ya, hex(vectors.ada), yb, hex(vectors.adb));
    expect(bytesToHex(intermediateKey(hex(vectors.sid), k, transcript))).toBe(vectors.ISK_IR);
    expect(bytesToHex(scalarMultVfy(scalar(vectors.validScalar), hex(vectors.validPoint)))).toBe(vectors.validProduct);
  });

  it('encodes lengths as LEB128 past one byte', () => {
    expect(bytesToHex(lvCat(ascii('1234'), ascii('5'), new Uint8Array(0), ascii('678')))).toBe('043132333401350003363738');
    expect(bytesToHex(lvCat(new Uint8Array(128)).subarray(0, 3))).toBe('800100');
    expect(bytesToHex(lvCat(new Uint8Array(300)).subarray(0, 2))).toBe('ac02');
  });

  it.each([
    ['a share that does not decode', vectors.invalidPoints[0]],
    ['the identity', vectors.invalidPoints[1]],
  ])('ends the handshake on %s', (_, share) => {
    const initiator = new CpaceInitiator(hex(vectors.prs), hex(vectors.ci), hex(vectors.sid));
    expect(() => initiator.finish(hex(share))).toThrow(HandshakeError);
    expect(() => cpaceRespond(hex(vectors.prs), hex(vectors.ci), hex(vectors.sid), hex(share))).toThrow(HandshakeError);
  });

  it('agrees on the key only with the same secret, channel and sid', () => {
    const [prs, ci, sid] = [ascii('0123456789abcdef0123456789abcdef'), ascii('ci'), hex(vectors.sid)];
    const initiator = new CpaceInitiator(prs, ci, sid);
    const right = cpaceRespond(prs, ci, sid, initiator.share);
    expect(bytesToHex(initiator.finish(right.share))).toBe(bytesToHex(right.isk));
    const responderKey = (p: Uint8Array, c: Uint8Array, s: Uint8Array) => {
      const answer = cpaceRespond(p, c, s, initiator.share);
      return [bytesToHex(initiator.finish(answer.share)), bytesToHex(answer.isk)];
    };
    for (const [p, c, s] of [
      [ascii('0123456789abcdef0123456789abcdee'), ci, sid],
      [prs, ascii('ch'), sid],
      [prs, ci, hex('00'.repeat(16))],
    ]) {
      const [mine, theirs] = responderKey(p, c, s);
      expect(mine).not.toBe(theirs);
    }
  });
});
