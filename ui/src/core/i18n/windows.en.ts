// Texts that several windows share: showing a folder through the desktop,
// the vault's state in plain words, and a machine window finding its way back.
export const windowsEn: Record<string, string> = {
  "opener.notShown":
    "Nothing could be shown: this computer has no program the desktop opens folders and files with, or it did not start.",
  "opener.detail": "What the system said: {{reason}}",
  "secrets.lockedNoPassword": "Secrets locked: the master password has not been typed yet",
  "secrets.lockedIdle": "Secrets locked: they were not used for the time set in the settings",
  "secrets.lockedByPerson": "Secrets locked: they were locked in the settings window",
  "secrets.lockedNoStore":
    "Secrets locked: this computer has no password store of its own, so an encrypted file keeps them",
  "secrets.noStoreWhy":
    "This computer has no password store the program can use, so the secrets go into an encrypted file of its own, opened with a master password.",
  "secrets.systemSaid": "What the system said: {{reason}}",
  "connect.unlock.notNow": "Not now",
  "mm.vaultFirst":
    "The machine's key goes to the vault, which is locked. Open it first: the code is sent only then, since the other machine accepts it once.",
  "connect.refused.vaultLocked":
    "This connection's password would be read from the vault, which is locked. Open the vault below, then connect again.",
};
