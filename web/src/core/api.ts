// The server's API as the page speaks it: the base address is the page's origin. A server that
// offers the secure link is spoken to over it: a password handshake at the login, then a device
// key, every call sealed. Otherwise (an older server) the plain path: the origin is the cipher's
// key text, POST routes and file downloads carry the code in the "auth_code" header, the live
// channel in its query, as that protocol asks.
import { WireCipher, authCodeOf } from './cipher';
import { HandshakeError } from './cpace';
import { LinkError, fromBase64Url, toBase64Url } from './link';
import {
  type Device,
  HeldBack,
  type LinkOffer,
  SecretRefused,
  SecureLink,
  type SealedAnswer,
  type SealedRequest,
  fetchOffer,
} from './linkClient';
import type { LiveEndpoint } from './live';
import type { Kind } from './records';

export interface ResultEnvelope {
  success: boolean;
  message: string;
  data: unknown;
  // A refused /auth while this address is held back: the seconds until it is heard again.
  retryAfter?: number;
}

// The server refused our code: the page must log in again.
export class AuthError extends Error {
  constructor() {
    super('AuthError');
  }
}

export class ProtocolError extends Error {}

// Held back: refused without being judged, after too many wrong tries from this address; the
// server says for how many seconds more when it knows.
export type LoginAnswer = 'accepted' | 'wrong' | { heldBack: true; retryAfter?: number };

// The answer /auth gives a sender it holds back (data stays false for older clients).
const heldBackMessage = 'held back';
export const uploadChunkSize = 1024 * 1024;
const codeKey = 'plenk.authCode';
const deviceKey = 'plenk.device';
const encoder = new TextEncoder();

// What the login leaves (the code on the plain path, the device on the link) lives for the
// browser's session (sessionStorage) unless the user asked this device to keep it
// (localStorage); never in both.
function storageOf(kind: 'localStorage' | 'sessionStorage'): Storage | undefined {
  try {
    return globalThis[kind];
  } catch {
    return undefined;
  }
}

function stored(key: string): string {
  return storageOf('sessionStorage')?.getItem(key) ?? storageOf('localStorage')?.getItem(key) ?? '';
}

function isKept(key: string): boolean {
  return (storageOf('localStorage')?.getItem(key) ?? null) !== null;
}

function store(key: string, value: string, keep: boolean) {
  const [kept, dropped] = keep ? ['localStorage', 'sessionStorage'] as const : ['sessionStorage', 'localStorage'] as const;
  storageOf(dropped)?.removeItem(key);
  if (value !== '') storageOf(kept)?.setItem(key, value);
  else storageOf(kept)?.removeItem(key);
}

function storedDevice(): Device | undefined {
  try {
    const { id, key } = JSON.parse(stored(deviceKey)) as { id?: unknown; key?: unknown };
    if (typeof id === 'string' && typeof key === 'string') return { id, key: fromBase64Url(key) };
  } catch {
    // none, or not ours
  }
  return undefined;
}

const browsers: [RegExp, string][] = [
  [/Edg\//, 'Edge'],
  [/Firefox\//, 'Firefox'],
  [/Chrome\//, 'Chrome'],
  [/Safari\//, 'Safari'],
];
const systems: [RegExp, string][] = [
  [/Android/, 'Android'],
  [/iPhone|iPad/, 'iOS'],
  [/Windows/, 'Windows'],
  [/Mac OS X/, 'macOS'],
  [/Linux/, 'Linux'],
];

// The name the server lists this device under: the browser and its system, as far as the page
// can tell.
export function deviceNameOf(userAgent: string): string {
  const browser = browsers.find(([pattern]) => pattern.test(userAgent))?.[1] ?? 'Browser';
  const system = systems.find(([pattern]) => pattern.test(userAgent))?.[1];
  return system ? `${browser} (${system})` : browser;
}

export class Api {
  readonly cipher: WireCipher;
  private code: string;
  private device: Device | undefined;
  // Whether the server offers the link, asked once per page (again after a failed ask).
  private offer: Promise<LinkOffer | null> | undefined;
  // The link once it is in use, with a device (or a kept code being exchanged for one).
  private link: Promise<SecureLink | undefined> | undefined;

  constructor(
    readonly origin: string,
    readonly nodeId: string,
    private readonly fetchImpl: typeof fetch = (...args) => fetch(...args),
  ) {
    this.cipher = new WireCipher(origin);
    this.code = stored(codeKey);
    this.device = storedDevice();
  }

  get authCode(): string {
    return this.code;
  }

  // A login is kept (a code or a device): the start may go ahead without asking for one.
  get hasLogin(): boolean {
    return this.code !== '' || this.device !== undefined;
  }

  private remember(code: string, keep: boolean) {
    this.code = code;
    store(codeKey, code, keep);
  }

  private rememberDevice(device: Device | undefined, keep: boolean) {
    this.device = device;
    store(deviceKey, device ? JSON.stringify({ id: device.id, key: toBase64Url(device.key) }) : '', keep);
    // On the link the code is never kept.
    if (device) this.remember('', keep);
  }

  // "退出登录": the code or the device is gone from this page and from the browser's storage.
  forget() {
    this.remember('', false);
    this.rememberDevice(undefined, false);
    this.link = undefined;
  }

  // The login page is up: the server's offer is asked for now, so the password's Enter starts
  // the handshake at once. A failure here is asked again at the login. Settles either way.
  prepareLogin(): Promise<void> {
    return this.linkOffer().then(
      () => undefined,
      () => undefined,
    );
  }

  private linkOffer(): Promise<LinkOffer | null> {
    if (!this.offer) {
      const asking = fetchOffer(this.origin, this.fetchImpl);
      this.offer = asking;
      asking.catch(() => {
        if (this.offer === asking) this.offer = undefined;
      });
    }
    return this.offer;
  }

  // The link when the server offers it, undefined for the plain path. A code kept from a login
  // before the server had the link is exchanged for a device once, then forgotten.
  private secureLink(): Promise<SecureLink | undefined> {
    if (!this.link) {
      const opening = (async () => {
        const offer = await this.linkOffer();
        if (!offer) return undefined;
        const link = new SecureLink(this.origin, offer, this.fetchImpl, this.device);
        // With a device, a code still kept (put back by an older page) has no use: it goes.
        if (this.device && this.code !== '') this.remember('', false);
        if (!this.device && this.code !== '') {
          const keep = isKept(codeKey);
          try {
            this.rememberDevice(await link.login(this.code, deviceNameOf(globalThis.navigator?.userAgent ?? '')), keep);
          } catch (error) {
            if (error instanceof SecretRefused) this.remember('', false);
            throw error;
          }
        }
        return link;
      })();
      this.link = opening;
      opening.catch(() => {
        if (this.link === opening) this.link = undefined;
      });
    }
    return this.link;
  }

  // A sealed call, its failures in the page's terms: a device (or code) the server refuses asks
  // for the login; everything else is a ProtocolError.
  private async sealed(link: SecureLink, request: SealedRequest): Promise<SealedAnswer> {
    try {
      return await link.call(request);
    } catch (error) {
      if (error instanceof SecretRefused) {
        this.forget();
        throw new AuthError();
      }
      throw new ProtocolError(`${request.path}: ${error instanceof Error ? error.message : String(error)}`);
    }
  }

  private async sealedEnvelope(link: SecureLink, request: SealedRequest): Promise<ResultEnvelope> {
    const answer = await this.sealed(link, request);
    if (answer.status !== 200) throw new ProtocolError(`${request.path}: HTTP ${answer.status}`);
    return this.readEnvelope(await answer.text());
  }

  // The link, with a refused kept code turned into the login.
  private async linkOrPlain(): Promise<SecureLink | undefined> {
    try {
      return await this.secureLink();
    } catch (error) {
      if (error instanceof SecretRefused) throw new AuthError();
      if (error instanceof HeldBack || error instanceof LinkError || error instanceof HandshakeError) throw new ProtocolError(error.message);
      throw error;
    }
  }

  private async post(path: string, body: BodyInit, headers: Record<string, string> = {}): Promise<ResultEnvelope> {
    const response = await this.fetchImpl(this.origin + path, {
      method: 'POST',
      headers: { auth_code: this.code, ...headers },
      body,
    });
    if (!response.ok) throw new ProtocolError(`${path}: HTTP ${response.status}`);
    return this.openEnvelope(await response.text());
  }

  openEnvelope(text: string): ResultEnvelope {
    return this.readEnvelope(this.cipher.decrypt(text));
  }

  private readEnvelope(json: string): ResultEnvelope {
    const value = JSON.parse(json) as Record<string, unknown>;
    if (typeof value !== 'object' || value === null || typeof value.success !== 'boolean' || typeof value.message !== 'string')
      throw new ProtocolError('not a result envelope');
    const envelope: ResultEnvelope = { success: value.success, message: value.message, data: value.data ?? null };
    const { retryAfter } = value;
    if (typeof retryAfter === 'number' && Number.isInteger(retryAfter) && retryAfter > 0) envelope.retryAfter = retryAfter;
    return envelope;
  }

  // A JSON call on whichever path is in use: sealed plain JSON, or the wire cipher.
  private async postJson(path: string, data: unknown): Promise<ResultEnvelope> {
    const json = JSON.stringify(data ?? null);
    const link = await this.linkOrPlain();
    if (link) return this.sealedEnvelope(link, { method: 'POST', path, type: 'application/json', body: encoder.encode(json) });
    return this.post(path, this.cipher.encrypt(json), { 'content-type': 'text/plain' });
  }

  // A record action. Raises AuthError when the login is refused; every other failure (transport,
  // decoding, an action error) is a ProtocolError.
  async request(kind: Kind, action: string, params: unknown = null): Promise<unknown> {
    const envelope = await this.postJson(`/api/${encodeURIComponent(this.nodeId)}/${kind}/${action}`, params);
    this.checkEnvelope(envelope);
    return envelope.data;
  }

  async info(): Promise<string> {
    const response = await this.fetchImpl(this.origin + '/info', { method: 'POST' });
    return response.text();
  }

  // Checks a password and keeps what opens the server again: over the link a device of this
  // browser's own (the password and its code are never kept, never sent), else the code; for
  // this browser session, or on this device when `keep`.
  async login(password: string, keep = false): Promise<LoginAnswer> {
    const code = authCodeOf(password);
    const offer = await this.linkOffer();
    if (offer) return this.loginOverLink(offer, code, keep);
    const envelope = await this.post('/auth', this.cipher.encrypt(JSON.stringify(code)), { 'content-type': 'text/plain' });
    if (envelope.data === true) {
      this.remember(code, keep);
      return 'accepted';
    }
    if (envelope.message !== heldBackMessage) return 'wrong';
    return envelope.retryAfter === undefined ? { heldBack: true } : { heldBack: true, retryAfter: envelope.retryAfter };
  }

  private async loginOverLink(offer: LinkOffer, code: string, keep: boolean): Promise<LoginAnswer> {
    const link = new SecureLink(this.origin, offer, this.fetchImpl, undefined);
    try {
      this.rememberDevice(await link.login(code, deviceNameOf(globalThis.navigator?.userAgent ?? '')), keep);
    } catch (error) {
      if (error instanceof SecretRefused) return 'wrong';
      if (error instanceof HeldBack) return error.retryAfter === undefined ? { heldBack: true } : { heldBack: true, retryAfter: error.retryAfter };
      throw error;
    }
    this.link = Promise.resolve(link);
    return 'accepted';
  }

  // The bytes of a file under the server's data folder. On the plain path the code goes in a
  // header (a POST), never into an address that a browser keeps in its history or hands to
  // another tab; on the link the answer is opened frame by frame as it arrives.
  async fetchFile(segments: string[]): Promise<Blob> {
    const path = segments.map(encodeURIComponent).join('/');
    const link = await this.linkOrPlain();
    if (link) {
      const answer = await this.sealed(link, { method: 'GET', path: '/' + path });
      if (answer.status !== 200) throw new ProtocolError(`${path}: HTTP ${answer.status}`);
      return answer.body;
    }
    const response = await this.fetchImpl(`${this.origin}/${path}`, { method: 'POST', headers: { auth_code: this.code } });
    if (!response.ok) throw new ProtocolError(`${path}: HTTP ${response.status}`);
    return response.blob();
  }

  // Where the live channel goes: a sealed channel of the link's session, or the plain one with
  // the code in its query and commits under the wire cipher.
  async liveEndpoint(): Promise<LiveEndpoint> {
    const link = await this.linkOrPlain();
    if (link) {
      try {
        return await link.live();
      } catch (error) {
        if (error instanceof SecretRefused) {
          this.forget();
          throw new AuthError();
        }
        throw error;
      }
    }
    return {
      url: `${this.origin.replace(/^http/, 'ws')}/ws?auth_code=${this.code}`,
      binary: false,
      write: (text) => text,
      read: (data) => {
        if (typeof data !== 'string' || data === 'PONG') return undefined;
        try {
          return this.cipher.decrypt(data);
        } catch {
          return undefined;
        }
      },
    };
  }

  private checkEnvelope(envelope: ResultEnvelope) {
    if (envelope.success) return;
    if (envelope.message === 'AuthError') throw new AuthError();
    throw new ProtocolError(envelope.message);
  }

  // Sends a file in chunks, one request after the other; the first chunk (index 0) starts the
  // file anew on the server. Reports whole percents.
  async upload(taskId: string, file: Blob & { name: string }, onProgress: (percent: number) => void) {
    for (const value of [taskId, file.name])
      if (/[\r\n]/.test(value)) throw new ProtocolError('a line break in an upload field');
    let sent = 0;
    for (let index = 0; index === 0 || sent < file.size; ++index) {
      const chunk = file.slice(sent, Math.min(file.size, sent + uploadChunkSize));
      if (index === 0) onProgress(0);
      sent += chunk.size;
      const percent = file.size > 0 ? Math.min(100, Math.floor((sent * 100) / file.size)) : 100;
      const boundary = '----plenk' + Math.random().toString(16).slice(2) + Date.now().toString(16);
      const head =
        `--${boundary}\r\n` +
        'Content-Disposition: form-data; name="file"\r\n' +
        'Content-Type: application/octet-stream\r\n' +
        `index: ${index}\r\n` +
        `path: ${taskId}\r\n` + // part header values go as UTF-8, as the desktop sends them
        `file: ${file.name}\r\n` +
        'basePath: uploads\r\n' +
        `progress: ${percent}\r\n\r\n`;
      const body = new Blob([head, chunk, `\r\n--${boundary}--\r\n`]);
      const type = `multipart/form-data; boundary=${boundary}`;
      const link = await this.linkOrPlain();
      const envelope = link
        ? await this.sealedEnvelope(link, { method: 'POST', path: '/file/upload', type, body })
        : await this.post('/file/upload', body, { 'content-type': type });
      this.checkEnvelope(envelope);
      onProgress(percent);
      if (file.size === 0) break;
    }
  }

  async removeFile(taskId: string, name: string) {
    this.checkEnvelope(await this.postJson('/file/remove', { path: taskId, file: name, basePath: 'uploads' }));
  }
}
