// The secure link's handshake in headless Chromium, with the client's own code (bundled from
// src/core): what the page computes for one handshake (generator, share, the key from the
// server's share, the keys, both tags), and, when PLENK_SERVER_BINARY names a plenk-server that
// offers the link, a whole handshake from the page (hello, confirm, the server's tag checked).
// Run by `make bench`; the budget is 50 ms for the whole handshake.
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import { launchBrowser, password, startServer } from '../e2e/support.mjs';

const runs = Number(process.env.PLENK_BENCH_RUNS ?? 50);
const warmUp = 5;
const budgetMs = 50;

const bundle = await build({
  stdin: {
    contents: `
      export { CpaceInitiator, cpaceRespond } from './src/core/cpace';
      export { channelIdentifier, clientConfirmation, deriveLinkKeys, passwordSecret, serverConfirmation, sameTag } from './src/core/link';
      export { fetchOffer, openSession } from './src/core/linkClient';
      export { authCodeOf } from './src/core/cipher';
    `,
    resolveDir: fileURLToPath(new URL('..', import.meta.url)),
    loader: 'ts',
  },
  bundle: true,
  format: 'iife',
  globalName: 'plenkLink',
  target: 'es2020',
  write: false,
});
const script = bundle.outputFiles[0].text;

const summary = (times) => {
  const sorted = [...times].sort((a, b) => a - b);
  const q = (p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))].toFixed(1);
  return `median ${q(0.5)} ms, p90 ${q(0.9)} ms, max ${q(1)} ms`;
};

const server = process.env.PLENK_SERVER_BINARY ? await startServer() : undefined;
const browser = await launchBrowser();
try {
  // The server's page is where the handshake goes (same origin); its policy allows no injected
  // script, which only this bench adds.
  const context = await browser.newContext({ bypassCSP: true });
  const page = await context.newPage();
  await page.goto(server ? server.origin : 'about:blank');
  await page.addScriptTag({ content: script });

  const computed = await page.evaluate(
    ({ runs, warmUp }) => {
      const { CpaceInitiator, cpaceRespond, channelIdentifier, clientConfirmation, deriveLinkKeys, passwordSecret, serverConfirmation, sameTag, authCodeOf } =
        globalThis.plenkLink;
      const prs = passwordSecret(authCodeOf('secret'));
      const ci = channelIdentifier('node', 'http://192.168.1.5:7790', '');
      const times = [];
      for (let i = 0; i < runs + warmUp; ++i) {
        const sid = crypto.getRandomValues(new Uint8Array(16));
        const started = performance.now();
        const initiator = new CpaceInitiator(prs, ci, sid);
        const half = performance.now();
        // The server's part, not counted.
        const answer = cpaceRespond(prs, ci, sid, initiator.share);
        const resumed = performance.now();
        const keys = deriveLinkKeys(initiator.finish(answer.share), sid);
        clientConfirmation(keys, sid);
        if (!sameTag(serverConfirmation(keys, sid), serverConfirmation(deriveLinkKeys(answer.isk, sid), sid))) throw new Error('keys differ');
        const ended = performance.now();
        if (i >= warmUp) times.push(half - started + (ended - resumed));
      }
      return times;
    },
    { runs, warmUp },
  );
  console.log(`secure link handshake in Chromium (${runs} runs after ${warmUp}):`);
  console.log(`  the page's computation: ${summary(computed)}`);

  if (server) {
    const whole = await page.evaluate(
      async ({ runs, warmUp, origin, password }) => {
        const { fetchOffer, openSession, authCodeOf } = globalThis.plenkLink;
        const f = (...args) => fetch(...args);
        const offer = await fetchOffer(origin, f);
        if (!offer) return undefined;
        const code = authCodeOf(password);
        const times = [];
        for (let i = 0; i < runs + warmUp; ++i) {
          const started = performance.now();
          await openSession(origin, offer, { code }, f);
          if (i >= warmUp) times.push(performance.now() - started);
        }
        return times;
      },
      { runs, warmUp, origin: server.origin, password },
    );
    if (whole) {
      console.log(`  a whole handshake with plenk-server (hello, confirm, tags checked): ${summary(whole)}`);
      const median = [...whole].sort((a, b) => a - b)[Math.floor(whole.length / 2)];
      console.log(`  budget ${budgetMs} ms: ${median <= budgetMs ? 'kept' : 'EXCEEDED'}`);
    } else console.log('  this plenk-server does not offer the secure link: no whole handshake measured');
  }
} finally {
  await browser.close();
  await server?.stop();
}
