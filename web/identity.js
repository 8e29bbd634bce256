// What the page says about the hardware behind a port, from the node facts:
// the device's own product string, the table's name for its VID:PID, its
// maker, ids, serial number and stable paths; and, for a USB device that has
// no port, why and what to do. Pure functions only.

import { hex4 } from './ports.js';

/** VID:PID as lsusb writes it: "0403:6001". */
export function usbIdText(usb) {
  return `${hex4(usb.vid)}:${hex4(usb.pid)}`;
}

/**
 * The table's row as the page names it: a chip says that the board around
 * it is unknown, a probe that it is a debugger's serial port, a bootloader
 * that it is one.
 */
export function identityText(identity) {
  const name = identity.kind === 'chip' ? `${identity.name} 转串口芯片，开发板型号未知`
    : identity.kind === 'probe' ? `${identity.name}，调试器的虚拟串口`
      : identity.name;
  return identity.mode === 'bootloader_with_port' ? `${name}，引导程序模式` : name;
}

/**
 * What a device's row says of its hardware: { headline, details }, or null
 * when the facts know no USB device behind it (the row then shows guesses).
 * The headline is the device's own product string, said to be the device's,
 * else the table's name; `sameModel` (another row has the same VID:PID) adds
 * what tells the two apart: the serial number, else the USB socket. Each
 * detail is { label, value, mono, copy } (copy: the value is a path to copy).
 * Of the stable paths, the first (udev's by-id link, which names the
 * device's serial number and follows it to any socket) is the one shown.
 */
export function hardwareLines({ usb, identity, stablePaths }, sameModel = false) {
  if (!usb) return null;
  const id = usbIdText(usb);
  let headline = usb.product ? `产品：${usb.product}` : identity ? identityText(identity) : `USB 设备 ${id}`;
  if (sameModel) {
    headline += usb.serial ? ` · 序列号 ${usb.serial}` : usb.location ? ` · 无序列号，USB 口 ${usb.location}` : '';
  }
  const details = [];
  const add = (label, value, { mono = false, copy = false } = {}) => details.push({ label, value, mono, copy });
  if (usb.product && identity) add('识别为', identityText(identity));
  if (usb.manufacturer) add('制造商', usb.manufacturer);
  add('VID:PID', id, { mono: true });
  if (usb.serial) add('序列号', usb.serial, { mono: true });
  if (stablePaths.length) add('固定路径', stablePaths[0], { mono: true, copy: true });
  return { headline, details };
}

/**
 * The system the service runs on, for the advice that differs: macOS where
 * any node is a cu. node (only macOS makes them), else what the browser
 * says of itself, else macOS, the service's own.
 */
export function systemOf(paths, userAgent = '') {
  if (paths.some((p) => p.startsWith('/dev/cu.'))) return 'macos';
  if (/Linux/.test(userAgent) && !/Android|CrOS/.test(userAgent)) return 'linux';
  return 'macos';
}

/** How a USB device without a port is named: the table's name, else its product string, else its ids. */
function portlessName({ usb, identity }) {
  return identity?.name ?? usb.product ?? `USB 设备 ${usbIdText(usb)}`;
}

/**
 * What the page says of a USB device that has no port (an entry of the
 * facts' `portless`) on `system` ('macos' or 'linux'): { title, text,
 * details }, details as hardwareLines gives them.
 */
export function portlessLines(entry, system) {
  const { usb } = entry;
  const name = portlessName(entry);
  const details = [];
  if (usb.manufacturer) details.push({ label: '制造商', value: usb.manufacturer, mono: false, copy: false });
  if (usb.product && usb.product !== name) details.push({ label: '产品', value: usb.product, mono: false, copy: false });
  details.push({ label: 'VID:PID', value: usbIdText(usb), mono: true, copy: false });
  if (usb.serial) details.push({ label: '序列号', value: usb.serial, mono: true, copy: false });
  if (entry.reason === 'bootloader') {
    return {
      title: `${name}：处于引导程序模式，不会有串口`,
      text: '这是烧录固件用的模式，它通常显示为一个磁盘（如 RP2040 的 BOOTSEL 模式）：把固件拷进去，'
        + '或不按启动键重新插上，串口就会出现在上面的列表里。',
      details,
    };
  }
  const advice = system === 'linux'
    ? '在 Linux 上，通常是对应的内核模块没有加载：用 lsmod 查看，用 sudo modprobe 加载（如 cp210x、ch341、ftdi_sio、cdc_acm）。'
    : '在 macOS 上，装过芯片厂商的驱动时，到“系统设置 › 隐私与安全性”里允许它；没有装时，安装芯片厂商的驱动。';
  return { title: `已接入 ${name}，但没有串口：驱动缺失或尚未允许`, text: advice, details };
}
