// A server side of the secure link in memory, on the client's own crypto: it proves the client's
// paths (handshake, devices, sealed calls, streamed frames, a forgotten session, refusals), not
// the agreement with plenk-server, which the tests against the real server show. Every request
// it sees is recorded, so a test can look for what must never be on the wire.
import { concatBytes, randomBytes } from '@noble/hashes/utils.js';
import { authCodeOf } from '../cipher';
import { cpaceRespond } from '../cpace';
import {
  FrameReader,
  FrameSealer,
  type LinkKeys,
  channelIdentifier,
  clientConfirmation,
  deriveLinkKeys,
  deviceSecret,
  framePlainBytes,
  fromBase64Url,
  liveTag,
  passwordSecret,
  sameTag,
  serverConfirmation,
  sessionIdLength,
  toBase64Url,
} from '../link';

const encoder = new TextEncoder();
const decoder = new TextDecoder();

interface Handshake {
  keys: LinkKeys;
  sid: Uint8Array;
  device: string;
}

export interface InnerRequest {
  method: string;
  path: string;
  type?: string;
  body: Uint8Array;
}

export interface InnerAnswer {
  status?: number;
  type?: string;
  headers?: Record<string, string>;
  body: Uint8Array | string;
}

export class LinkResponder {
  node = 'node-under-test';
  readonly recorded: { url: string; body: Uint8Array }[] = [];
  readonly calls: InnerRequest[] = [];
  readonly devices = new Map<string, { secret: Uint8Array; name: string }>();
  wrongTries = 0;
  // Set: hello answers 429 with these seconds.
  heldBackFor: number | undefined;
  // Set: the confirmation tag the server sends back is not the right one (an impostor).
  impostor = false;
  // What the inner routes answer; the default echoes an envelope.
  route: (request: InnerRequest) => InnerAnswer = () => ({ body: envelope(null) });
  private readonly pending = new Map<string, Handshake>();
  private readonly sessions = new Map<string, Handshake & { seen: Set<number> }>();

  constructor(
    readonly origin: string,
    private readonly password = 'secret',
    private readonly offered = true,
  ) {}

  // The server forgets its sessions (12 h unused); the devices stay.
  forgetSessions() {
    this.sessions.clear();
  }

  // The server restarts: its sessions are gone and its node id is new; the devices stay.
  restart() {
    this.forgetSessions();
    this.node = `node-${toBase64Url(randomBytes(6))}`;
  }

  keysOf(session: string): LinkKeys | undefined {
    return this.sessions.get(session)?.keys;
  }

  readonly fetch: typeof fetch = async (input, init) => {
    const url = new URL(String(input));
    const body = init?.body === undefined || init.body === null ? new Uint8Array(0) : new Uint8Array(await new Response(init.body).arrayBuffer());
    this.recorded.push({ url: String(input), body });
    const json = () => JSON.parse(decoder.decode(body)) as Record<string, string>;
    switch (url.pathname) {
      case '/link/info':
        return this.offered ? Response.json({ version: 1, node: this.node, secureOnly: false }) : new Response('Route not found', { status: 404 });
      case '/link/hello':
        return this.hello(json());
      case '/link/confirm':
        return this.confirm(json());
      case '/link/call':
        return this.call(url.searchParams.get('session') ?? '', body);
      default:
        return new Response('Route not found', { status: 404 });
    }
  };

  private hello(request: Record<string, string>): Response {
    if (this.heldBackFor !== undefined) return Response.json({ error: 'held back', retryAfter: this.heldBackFor }, { status: 429 });
    const device = request.device ?? '';
    // An unknown device gets an ordinary answer and fails at the confirmation.
    const secret = device === '' ? passwordSecret(authCodeOf(this.password)) : (this.devices.get(device)?.secret ?? randomBytes(32));
    const sid = fromBase64Url(request.sid);
    const { share, isk } = cpaceRespond(secret, channelIdentifier(this.node, this.origin, device), sid, fromBase64Url(request.ya));
    const session = toBase64Url(randomBytes(16)).slice(0, sessionIdLength);
    this.pending.set(session, { keys: deriveLinkKeys(isk, sid), sid, device });
    return Response.json({ session, yb: toBase64Url(share) });
  }

  private confirm(request: Record<string, string>): Response {
    const handshake = this.pending.get(request.session);
    this.pending.delete(request.session);
    if (!handshake) return Response.json({ error: 'refused' }, { status: 403 });
    if (!sameTag(fromBase64Url(request.ta), clientConfirmation(handshake.keys, handshake.sid))) {
      ++this.wrongTries;
      return Response.json({ error: 'refused' }, { status: 403 });
    }
    this.sessions.set(request.session, { ...handshake, seen: new Set() });
    const tb = serverConfirmation(handshake.keys, handshake.sid);
    if (this.impostor) tb[0] ^= 1;
    return Response.json({ tb: toBase64Url(tb) });
  }

  private call(named: string, body: Uint8Array): Response {
    const id = decoder.decode(body.subarray(0, sessionIdLength));
    const session = this.sessions.get(named);
    if (!session || id !== named) return Response.json({ error: 'unknown session' }, { status: 401 });
    const counter = Number(new DataView(body.buffer, body.byteOffset + sessionIdLength, 8).getBigUint64(0));
    if (session.seen.has(counter)) return Response.json({ error: 'replayed' }, { status: 409 });
    session.seen.add(counter);
    const opener = new FrameSealer(session.keys.clientToServer, session.keys.noncePrefixClient, id, counter, 'call');
    let plain: Uint8Array;
    try {
      plain = concatBytes(...new FrameReader().push(body.subarray(sessionIdLength + 8)).map((frame) => opener.open(frame).plain));
    } catch {
      return Response.json({ error: 'refused' }, { status: 400 });
    }
    if (!opener.finished) return Response.json({ error: 'refused' }, { status: 400 });
    const end = plain.indexOf(10);
    const head = JSON.parse(decoder.decode(plain.subarray(0, end))) as { method: string; path: string; type?: string };
    const inner: InnerRequest = { ...head, body: plain.subarray(end + 1) };
    this.calls.push(inner);
    const answer = inner.path === '/link/device' ? this.newDevice(session.device, inner) : this.route(inner);
    return new Response(this.sealAnswer(session.keys, id, counter, answer) as Uint8Array<ArrayBuffer>, { headers: { 'content-type': 'application/octet-stream' } });
  }

  private newDevice(openedBy: string, request: InnerRequest): InnerAnswer {
    if (openedBy !== '') return { status: 403, body: '' };
    const key = randomBytes(32);
    const id = toBase64Url(randomBytes(16)).slice(0, sessionIdLength);
    this.devices.set(id, { secret: deviceSecret(key), name: (JSON.parse(decoder.decode(request.body)) as { name: string }).name });
    return { type: 'application/json', body: JSON.stringify({ id, key: toBase64Url(key) }) };
  }

  private sealAnswer(keys: LinkKeys, session: string, counter: number, answer: InnerAnswer): Uint8Array {
    const head = { status: answer.status ?? 200, type: answer.type ?? 'application/json', headers: answer.headers ?? {} };
    const plain = concatBytes(encoder.encode(JSON.stringify(head) + '\n'), typeof answer.body === 'string' ? encoder.encode(answer.body) : answer.body);
    const sealer = new FrameSealer(keys.serverToClient, keys.noncePrefixServer, session, counter, 'answer');
    const frames: Uint8Array[] = [];
    for (let at = 0; at === 0 || at < plain.length; at += framePlainBytes)
      frames.push(sealer.seal(plain.subarray(at, at + framePlainBytes), at + framePlainBytes >= plain.length));
    return concatBytes(...frames);
  }

  // Whether a live channel's address opens: its session, counter and tag.
  liveTagValid(url: string): boolean {
    const query = new URL(url).searchParams;
    const keys = this.keysOf(query.get('session') ?? '');
    return keys !== undefined && sameTag(fromBase64Url(query.get('tag') ?? ''), liveTag(keys, Number(query.get('n'))));
  }
}

export function envelope(data: unknown, message = 'success'): string {
  return JSON.stringify({ success: true, message, data });
}
