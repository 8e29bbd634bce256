// Guesses a board's USB-serial chip family from its node name alone, for a
// row whose USB device the service does not know (its node facts' usb is
// null: a registry that could not be read, a page without facts). macOS
// drivers name their nodes in recognisable ways; every answer is a guess and
// is shown as one.

/**
 * A node named after an FTDI chip's factory serial: eight capitals and
 * digits, at least one a letter (A50285BI, FT4ABCDE), which macOS puts into
 * the name; a two- or four-port chip (FT2232, FT4232) names each of its
 * nodes after the serial and its channel letter, A to D (FT4ABCDEA).
 */
const FTDI_SERIAL_NAME = /^usbserial-(?=[0-9A-Z]*[A-Z])[0-9A-Z]{8}[A-D]?$/;

const RULES = [
  {
    pattern: /^SLAB_USBtoUART/,
    short: 'CP210x',
    family: 'Silicon Labs CP210x USB 转串口芯片',
    rule: '名称以 SLAB_USBtoUART 开头：这是 Silicon Labs 的 CP210x 驱动给节点起的名字。',
  },
  {
    pattern: /^wchusbserial/,
    short: 'CH34x',
    family: 'WCH（沁恒）CH34x USB 转串口芯片，厂商驱动',
    rule: '名称以 wchusbserial 开头：这是沁恒为 CH34x 提供的 macOS 驱动给节点起的名字。',
  },
  {
    pattern: FTDI_SERIAL_NAME,
    short: 'FTDI',
    family: 'FTDI USB 转串口芯片',
    rule: 'usbserial- 后面是 8 位字母数字序列号（如 A50285BI），多口芯片再跟一个通道字母 A–D：FTDI 芯片出厂写有这种序列号，macOS 用它命名节点。',
  },
  {
    pattern: /^usbserial-[0-9]+$/,
    short: 'USB 转串口',
    family: 'USB 转串口芯片，用的是 macOS 自带驱动（CH34x、CP210x 或 FTDI，无法区分）',
    rule: 'usbserial- 后面只有数字：macOS 自带驱动按 USB 插口位置命名，看不出是哪家芯片。',
  },
  {
    pattern: /^usbmodem/,
    short: '原生 USB',
    family: '芯片自带 USB（原生 CDC）：许多 Arduino 板、ESP32-S2/S3/C3/C6、RP2040、STM32、nRF52',
    rule: '名称以 usbmodem 开头：macOS 给 USB CDC 串口设备起这种名字，说明芯片自己实现了 USB，没有单独的转串口芯片。',
  },
];

/**
 * The guess for a device name (the node name without cu./tty.):
 * { short, family, rule }, or null when no rule applies.
 */
export function chipHint(key) {
  if (typeof key !== 'string') return null;
  for (const { pattern, ...hint } of RULES) {
    if (pattern.test(key)) return hint;
  }
  return null;
}

/** The guess in one sentence, saying that it is one and why. */
export function explainHint(hint) {
  return `推测，并非检测结果：${hint.family}。依据：${hint.rule}`;
}
