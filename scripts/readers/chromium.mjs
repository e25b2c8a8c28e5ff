// The browser the page readers run in: Debian's Chromium, without a display.
import {chromium} from 'playwright-core';

export function launchChromium(executablePath) {
  // Run as root, Chromium refuses to start with its sandbox.
  return chromium.launch({executablePath, args: ['--no-sandbox']});
}
