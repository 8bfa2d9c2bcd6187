// Program records as the native side sends them: all fifteen keys, absent
// values as null.
const UNINSTALL = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

export function program(fields) {
  const hive = fields.hive ?? "HKLM";
  const key = fields.key ?? fields.displayName.replace(/[^A-Za-z0-9]+/g, "");
  const path = hive.endsWith("-WOW64") ? UNINSTALL.replace("SOFTWARE\\", "SOFTWARE\\WOW6432Node\\") : UNINSTALL;
  return {
    id: fields.id ?? `${hive}\\${path}\\${key}`,
    displayName: fields.displayName,
    publisher: fields.publisher ?? null,
    displayVersion: fields.displayVersion ?? null,
    installDate: fields.installDate ?? null,
    installLocation: fields.installLocation ?? null,
    uninstallString: fields.uninstallString ?? null,
    quietUninstallString: null,
    estimatedSizeKb: fields.estimatedSizeKb ?? null,
    windowsInstaller: false,
    systemComponent: fields.systemComponent ?? false,
    protected: fields.protected ?? false,
    hive,
    category: fields.category ?? "Other",
    runsUnelevated: fields.runsUnelevated ?? false,
  };
}

const pf = (dir) => `C:\\Program Files\\${dir}`;
const un = (dir) => `"C:\\Program Files\\${dir}\\uninstall.exe"`;

// A realistic machine's worth of invented programs, in the order the native
// side lists them (by name).
export const demoPrograms = [
  program({ displayName: "Cirrus Drive Sync", publisher: "Cirrus Data Ltd.", displayVersion: "24.2.1", installDate: "20240201", estimatedSizeKb: 214000, category: "Cloud", hive: "HKCU", installLocation: pf("Cirrus"), uninstallString: un("Cirrus") }),
  program({ displayName: "Disk Gauge", publisher: "Northlight Tools", displayVersion: "2.3", installDate: "20220610", estimatedSizeKb: 980, category: "Utilities", uninstallString: un("Disk Gauge") }),
  program({ displayName: "Ember Notes", publisher: "Ember Labs", displayVersion: "0.9.14", category: "Cloud", hive: "HKCU" }),
  program({ displayName: "Fernbank Video Player", publisher: "Fernbank Project", displayVersion: "3.0.20", installDate: "20230719", estimatedSizeKb: 88400, category: "Media", installLocation: pf("Fernbank"), uninstallString: un("Fernbank") }),
  program({ displayName: "Harborlight Browser", publisher: "Harborlight Labs", displayVersion: "121.0.2", installDate: "20240112", estimatedSizeKb: 312000, category: "Browsers", installLocation: pf("Harborlight"), uninstallString: un("Harborlight") }),
  program({ displayName: "Juniper OpenJDK 21", publisher: "Juniper Builds", displayVersion: "21.0.2.13", installDate: "20240118", estimatedSizeKb: 181200, category: "Runtimes", key: "{4C1F6A2B-1E0D-4C9B-9A51-7E2D3F8B6C10}", installLocation: pf("Juniper\\jdk-21"), uninstallString: "MsiExec.exe /X{4C1F6A2B-1E0D-4C9B-9A51-7E2D3F8B6C10}" }),
  program({ displayName: "Lantern Git Client", publisher: "Lantern Software", displayVersion: "2.44.0", category: "Development", installLocation: pf("Lantern"), uninstallString: un("Lantern") }),
  program({ displayName: "Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.38.33130", publisher: "Microsoft Corporation", displayVersion: "14.38.33130.0", installDate: "20231102", estimatedSizeKb: 20480, category: "Runtimes", protected: true, key: "{A1B2C3D4-0000-4000-8000-1234567890AB}" }),
  program({ displayName: "Murmur Chat", publisher: "Murmur Inc.", displayVersion: "1.0.9033", installDate: "20240305", category: "Communication", hive: "HKCU", installLocation: "C:\\Users\\ada\\AppData\\Local\\Murmur", uninstallString: "\"C:\\Users\\ada\\AppData\\Local\\Murmur\\Update.exe\" --uninstall" }),
  program({ displayName: "Nightjar Game Launcher", publisher: "Nightjar Games", displayVersion: "8.4.1", installDate: "20231203", estimatedSizeKb: 5400000, category: "Gaming", hive: "HKLM-WOW64", installLocation: pf("Nightjar"), uninstallString: un("Nightjar") }),
  program({ displayName: "Pebble Archiver 23.01", publisher: "Pebble", displayVersion: "23.01", installDate: "20230115", estimatedSizeKb: 1500, category: "Compression", uninstallString: un("Pebble") }),
  program({ displayName: "Pixelmoss Paint", publisher: "Pixelmoss", displayVersion: "5.1.2", installDate: "20231127", estimatedSizeKb: 143000, category: "Imaging", installLocation: pf("Pixelmoss"), uninstallString: un("Pixelmoss") }),
  program({ displayName: "Quillpress Office Suite 7", publisher: "Quillpress Foundation", displayVersion: "7.6.4", installDate: "20231028", estimatedSizeKb: 1650000, category: "Documents", installLocation: pf("Quillpress 7"), uninstallString: "MsiExec.exe /X{9E3C2B11-5D4A-4F2B-8C6D-0A1B2C3D4E5F}" }),
  program({ displayName: "Rivet Code Editor", publisher: "Rivet Software", displayVersion: "1.86.2", installDate: "Jan 2024", estimatedSizeKb: 420000, category: "Development", hive: "HKCU", installLocation: "C:\\Users\\ada\\AppData\\Local\\Programs\\Rivet", uninstallString: "\"C:\\Users\\ada\\AppData\\Local\\Programs\\Rivet\\unins000.exe\"" }),
  program({ displayName: "Security Update for Windows (KB5034441)", publisher: "Microsoft Corporation", category: "Other", protected: true, key: "KB5034441" }),
  program({ displayName: "Strongbox Password Vault", publisher: "Strongbox AB", displayVersion: "2.55", installDate: "20240220", estimatedSizeKb: 64000, category: "Security", installLocation: pf("Strongbox"), uninstallString: un("Strongbox") }),
  program({ displayName: "Tidewick", publisher: "Tidewick", displayVersion: "0.1.7", installDate: "20240301", estimatedSizeKb: 9800, category: "Other", protected: true, installLocation: pf("Tidewick"), uninstallString: un("Tidewick") }),
];

// A long, mixed list as users have it: long names, names in Japanese, Arabic
// and Greek, sizes from 12 KB to 40 GB, some protected entries. Deterministic.
export function realisticPrograms(n) {
  const stems = [
    "Harborlight Browser", "Pixelmoss Paint", "ファイル同期ツール", "محرر النصوص", "Επεξεργαστής Εικόνων",
    "Quillpress Office Suite Professional Plus with Language Pack (English, Deutsch, Français)", "Rivet Code Editor",
    "Nightjar Game Launcher", "テキストエディタ", "مشغل الوسائط", "Ηχογράφος", "Strongbox Password Vault",
    "Cirrus Drive Sync", "Juniper OpenJDK", "Lantern Git Client", "Fernbank Video Player",
  ];
  const publishers = ["Harborlight Labs", "Pixelmoss", "株式会社サンプル", "شركة البرمجيات", "Ελληνικό Λογισμικό", null, "Rivet Software"];
  const categories = ["Browsers", "Imaging", "Cloud", "Documents", "Media", "Development", "Gaming", "Security", "Other"];
  const sizes = [12, 420 * 1024, 1536, 88400, 40 * 1024 * 1024, null, 5400000, 980, 214000, 9800];
  const list = [];
  for (let i = 0; i < n; i++) {
    let fields = {
      displayName: `${stems[i % stems.length]} ${1 + Math.floor(i / stems.length)}`,
      key: `app-${String(i).padStart(4, "0")}`,
      publisher: publishers[i % publishers.length],
      displayVersion: `${1 + (i % 9)}.${i % 31}.${(i * 37) % 1000}`,
      installDate: i % 7 === 3 ? null : `20${15 + (i % 10)}${String(1 + (i % 12)).padStart(2, "0")}${String(1 + (i % 28)).padStart(2, "0")}`,
      estimatedSizeKb: sizes[i % sizes.length],
      category: categories[i % categories.length],
      installLocation: `C:\\Program Files\\App ${i}`,
      uninstallString: `"C:\\Program Files\\App ${i}\\uninstall.exe"`,
    };
    if (i % 45 === 17) fields = { ...fields, displayName: `Security Update for Windows (KB50${30000 + i})`, publisher: "Microsoft Corporation", protected: true };
    if (i % 45 === 29) fields = { ...fields, displayName: `Microsoft Visual C++ 2015-2022 Redistributable (x64) - 14.${i}`, publisher: "Microsoft Corporation", protected: true };
    list.push(program(fields));
  }
  return list.sort((a, b) => a.displayName.localeCompare(b.displayName));
}
