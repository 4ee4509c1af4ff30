import { describe, expect, it } from 'vitest';
import { bytesToHex, concatBytes, hexToBytes } from '@noble/hashes/utils.js';
import {
  FrameReader,
  FrameSealer,
  LinkError,
  LiveSealer,
  be64,
  channelIdentifier,
  clientConfirmation,
  deriveLinkKeys,
  framePlainBytes,
  fromBase64Url,
  liveTag,
  serverConfirmation,
  toBase64Url,
} from './link';
import v from './fixtures/link-vectors.json';

const hex = hexToBytes;
const text = (bytes: Uint8Array) => new TextDecoder().decode(bytes);
const bytes = (value: string) => new TextEncoder().encode(value);
const keys = deriveLinkKeys(hex(v.isk), hex(v.sid));

describe('the link key schedule', () => {
  it('derives the keys, nonce prefixes, tags and channel identifiers of the fixture', () => {
    expect(Object.values(keys).map(bytesToHex)).toEqual([v.kcA, v.kcB, v.kC, v.kS, v.kL, v.pC, v.pS]);
    expect(bytesToHex(clientConfirmation(keys, hex(v.sid)))).toBe(v.ta);
    expect(bytesToHex(serverConfirmation(keys, hex(v.sid)))).toBe(v.tb);
    expect(bytesToHex(channelIdentifier(v.node, v.origin, ''))).toBe(v.ciPassword);
    expect(bytesToHex(channelIdentifier(v.node, v.origin, v.device))).toBe(v.ciDevice);
    expect(bytesToHex(liveTag(keys, v.liveCounter))).toBe(v.liveTag);
  });

  it('reads Base64url without padding, one spelling per value', () => {
    for (const n of [0, 1, 2, 3, 16, 32, 64]) {
      const value = Uint8Array.from({ length: n }, (_, i) => (i * 37 + 250) & 0xff);
      expect(fromBase64Url(toBase64Url(value))).toEqual(value);
    }
    for (const bad of ['AB=', 'A+B/', 'A', 'AB C', 'AF']) expect(() => fromBase64Url(bad), bad).toThrow();
  });
});

describe('sealed frames', () => {
  const callSealer = () => new FrameSealer(keys.clientToServer, keys.noncePrefixClient, v.session, v.callCounter, 'call');
  const answerOpener = () => new FrameSealer(keys.serverToClient, keys.noncePrefixServer, v.session, v.callCounter, 'answer');

  it('seals a call and opens an answer as the fixture has them', () => {
    const body = concatBytes(bytes(v.session), be64(v.callCounter), callSealer().seal(bytes(v.callPlain), true));
    expect(bytesToHex(body)).toBe(v.callBody);
    const opener = answerOpener();
    const frames = new FrameReader().push(hex(v.answerBody));
    const opened = frames.map((frame) => opener.open(frame));
    expect(opened.map((o) => o.final)).toEqual([false, true]);
    expect(text(concatBytes(...opened.map((o) => o.plain)))).toBe(v.answerPlain);
  });

  it('cuts frames that arrive a byte at a time and refuses impossible lengths', () => {
    const reader = new FrameReader();
    const whole = hex(v.answerBody);
    const frames = Array.from(whole).flatMap((b) => reader.push(Uint8Array.of(b)));
    expect(frames).toHaveLength(2);
    expect(reader.empty).toBe(true);
    expect(() => new FrameReader().push(hex('0000000f'))).toThrow(LinkError);
    expect(() => new FrameReader().push(concatBytes(be64(framePlainBytes + 17).subarray(4)))).toThrow(LinkError);
  });

  const sealedCall = () => callSealer().seal(bytes('{"method":"POST"}\n'), true).subarray(4);
  const flip = (frame: Uint8Array, at: number) => {
    const copy = frame.slice();
    copy[at] ^= 1;
    return copy;
  };
  const opener = (change: Partial<{ key: Uint8Array; counter: number; session: string; direction: 'call' | 'answer' }> = {}) =>
    new FrameSealer(change.key ?? keys.clientToServer, keys.noncePrefixClient, change.session ?? v.session, change.counter ?? v.callCounter, change.direction ?? 'call');
  it.each([
    ['a flipped bit in the ciphertext', () => opener(), () => flip(sealedCall(), 3)],
    ['a flipped bit in the tag', () => opener(), () => flip(sealedCall(), sealedCall().length - 1)],
    ['another counter', () => opener({ counter: v.callCounter + 1 }), sealedCall],
    ['another session', () => opener({ session: 'x'.repeat(22) }), sealedCall],
    ['the other direction', () => opener({ direction: 'answer' }), sealedCall],
    ['the other key', () => opener({ key: keys.serverToClient }), sealedCall],
  ])('refuses %s', (_, make, frame) => {
    expect(() => make().open(frame())).toThrow(LinkError);
  });

  it('tells the final frame by its flag: a reordered frame, a frame after the last, a flag changed are refused', () => {
    const sealer = callSealer();
    const first = sealer.seal(bytes('a'), false).subarray(4);
    const second = sealer.seal(bytes('b'), false).subarray(4);
    const last = sealer.seal(bytes('c'), true).subarray(4);
    expect(() => sealer.seal(bytes('d'), true)).toThrow(LinkError);
    const reordered = callSealer();
    expect(() => reordered.open(second)).toThrow(LinkError);
    const opener = callSealer();
    expect([opener.open(first), opener.open(second), opener.open(last)].map((o) => [text(o.plain), o.final])).toEqual([
      ['a', false],
      ['b', false],
      ['c', true],
    ]);
    expect(() => opener.open(last)).toThrow(LinkError);
    // Frames that all say "more follows" never finish the body.
    const open = callSealer();
    open.open(first);
    open.open(second);
    expect(open.finished).toBe(false);
  });
});

describe('live messages', () => {
  it('open as the fixture has them, in order only', () => {
    const fromServer = new LiveSealer(keys, v.liveCounter, 'server');
    expect(v.liveServer.map((m) => text(fromServer.open(hex(m))))).toEqual(v.liveServerPlain);
    const toServer = new LiveSealer(keys, v.liveCounter, 'client');
    expect(v.liveClientPlain.map((m) => bytesToHex(toServer.seal(bytes(m))))).toEqual(v.liveClient);
    const skipped = new LiveSealer(keys, v.liveCounter, 'server');
    expect(() => skipped.open(hex(v.liveServer[1]))).toThrow(LinkError);
    const otherChannel = new LiveSealer(keys, v.liveCounter + 1, 'server');
    expect(() => otherChannel.open(hex(v.liveServer[0]))).toThrow(LinkError);
  });
});
