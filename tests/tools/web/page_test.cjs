// The plant view's page in a real headless Chromium, driven by playwright-core: log in, the
// station tiles, live values that change, a device's drawn chart, the language switch and the
// browser's language, log out. Called by web_page_test with the server's address, the user and
// password, and a folder for the screenshots; exits non-zero (with the reason) on any failure.
'use strict';

const { chromium } = require('playwright-core');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [base, user, password, shots] = process.argv.slice(2);

function check(condition, message) {
  if (!condition) throw new Error(message);
}

// A Chromium of its own with a fresh profile folder (removed afterwards) and the given browser
// language.
async function newBrowser(locale) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    locale,
    timezoneId: 'UTC',
    viewport: { width: 1280, height: 900 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  return {
    context,
    close: async () => {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

// How many pixels of the chart's canvas are drawn in the average line's colour (#1f4e8c).
async function drawnPixels(page, selector) {
  return page.$eval(selector, (canvas) => {
    const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - 0x1f) < 40 && Math.abs(data[i + 1] - 0x4e) < 40 && Math.abs(data[i + 2] - 0x8c) < 40 && data[i + 3] > 128) ++count;
    }
    return count;
  });
}

async function run() {
  const failures = [];
  const chinese = await newBrowser('zh-CN');
  const page = chinese.context.pages()[0] || await chinese.context.newPage();
  page.on('pageerror', (error) => failures.push(`page error: ${error.message}`));
  page.on('console', (message) => { if (message.type() === 'error' && !/401|429/.test(message.text())) failures.push(`console: ${message.text()}`); });

  // A Chinese browser gets the Chinese page, asking for a log-in.
  await page.goto(base);
  await page.waitForSelector('#login:not([hidden])');
  check((await page.textContent('h1')) === 'Velmora 工厂视图', 'Chinese title');
  await page.fill('#login-user', user);
  await page.fill('#login-password', 'not the password');
  await page.click('#login button[type=submit]');
  await page.waitForFunction(() => document.querySelector('#login-error').textContent.length > 0);
  check((await page.textContent('#login-error')) === '用户名或密码错误', 'refused log-in message');
  await page.screenshot({ path: path.join(shots, 'login.png') });

  await page.fill('#login-user', user);
  await page.fill('#login-password', password);
  await page.click('#login button[type=submit]');
  await page.waitForSelector('#stations .tile[data-station="line2"]');
  const tiles = await page.$$eval('#stations .tile', (list) => list.map((t) => ({ station: t.dataset.station, cls: t.className, text: t.textContent })));
  check(tiles.length === 2, `two station tiles, saw ${JSON.stringify(tiles)}`);
  check(tiles[0].station === 'line1' && tiles[0].cls.includes('offline') && tiles[0].text.includes('离线'), `line1 offline: ${JSON.stringify(tiles[0])}`);
  check(tiles[1].station === 'line2' && tiles[1].cls.includes('online') && tiles[1].text.includes('活动报警: 1'), `line2 online with its alarm: ${JSON.stringify(tiles[1])}`);
  check((await page.textContent('#user')) === user, 'user name shown');

  // The live station: its devices, values refreshed every two seconds.
  await page.click('#stations .tile[data-station="line2"]');
  await page.waitForSelector('#devices tr[data-device="PUMP1"]');
  const firstTime = await page.textContent('#devices tr[data-device="PUMP1"] td:nth-child(5)');
  await page.waitForFunction((before) => {
    const cell = document.querySelector('#devices tr[data-device="PUMP1"] td:nth-child(5)');
    return cell && cell.textContent !== before;
  }, firstTime, { timeout: 15000 });
  check((await page.textContent('#devices tr[data-device="PUMP1"] td:nth-child(6)')).startsWith('6 / 2.5 / 1'), 'PUMP1 currents');
  check((await page.$$('#alarms tbody tr.active')).length === 1, 'one active alarm in the list');
  await page.screenshot({ path: path.join(shots, 'stations.png'), fullPage: true });

  // The stopped station's device and its history, drawn.
  await page.click('#stations .tile[data-station="line1"]');
  await page.waitForSelector('#devices tr[data-device="DEV002"]');
  await page.click('#devices tr[data-device="DEV002"]');
  await page.waitForSelector('#charts .chart[data-quantity="current"][data-channel="0"] canvas');
  await page.waitForSelector('#charts .chart[data-quantity="voltage"][data-channel="3"][data-points]');
  const points = Number(await page.getAttribute('#charts .chart[data-quantity="current"][data-channel="0"]', 'data-points'));
  check(points > 0, `the 24 h chart has points (${points})`);
  // The stopped station's readings span seconds: a custom range around them (the browser runs
  // in UTC) gives one bucket per few milliseconds, drawn as a line.
  const lastSeen = await page.evaluate(async () => (await (await fetch('/api/stations')).json())[0].lastSeen);
  const local = (ms) => new Date(ms).toISOString().slice(0, 19);
  await page.click('[data-range="custom"]');
  await page.fill('#range-from', local(Date.parse(lastSeen) - 8000));
  await page.fill('#range-to', local(Date.parse(lastSeen) + 1000));
  await page.click('#range-apply');
  await page.waitForSelector('#charts .chart[data-quantity="voltage"][data-channel="3"][data-points]');
  const custom = Number(await page.getAttribute('#charts .chart[data-quantity="current"][data-channel="0"]', 'data-points'));
  check(custom > 5, `the custom range has a point per reading (${custom})`);
  // uPlot draws on the next animation frame.
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  await page.screenshot({ path: path.join(shots, 'history.png'), fullPage: true });
  const pixels = await drawnPixels(page, '#charts .chart[data-quantity="current"][data-channel="0"] canvas');
  check(pixels > 50, `the average line is drawn (${pixels} pixels)`);

  // Switching to English changes every text and is kept.
  await page.click('#lang');
  await page.waitForFunction(() => document.querySelector('h1').textContent === 'Velmora plant view');
  await page.waitForFunction(() => document.querySelector('#stations .tile').textContent.includes('Offline'));
  check((await page.textContent('#logout')) === 'Log out', 'English log-out button');
  check((await page.textContent('[data-range="30d"]')) === '30 d', 'English range buttons');
  await page.screenshot({ path: path.join(shots, 'history-en.png'), fullPage: true });

  // Logging out ends the session: the API refuses, the form is back.
  await page.click('#logout');
  await page.waitForSelector('#login:not([hidden])');
  const status = await page.evaluate(async () => (await fetch('/api/stations')).status);
  check(status === 401, `API after log-out answers ${status}`);
  await chinese.close();

  // An English browser gets the English page at once.
  const english = await newBrowser('en-US');
  const second = english.context.pages()[0] || await english.context.newPage();
  await second.goto(base);
  await second.waitForSelector('#login:not([hidden])');
  check((await second.textContent('#login h2')) === 'Log in', 'English browser, English page');
  await english.close();
  if (failures.length) throw new Error(failures.join('\n'));
}

run().then(() => { console.log('page test passed'); }, (error) => { console.error(error.stack || String(error)); process.exit(1); });
