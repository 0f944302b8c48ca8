// The door page and the two machine pages of the settings window.
export const machinesEn: Record<string, string> = {
  "sw.page.sharing": "This machine",
  "sw.page.machines": "Machines",

  "door.title": "Quorvantel on another machine",
  "door.about":
    "This page is served by that machine itself. Nothing here can read anything until it lets this browser in.",
  "door.code": "Pairing code",
  "door.name": "What to call this browser",
  "door.called": "a browser",
  "door.nameAbout":
    "The name that machine will show in its own list of devices, so somebody there can take this browser off it again.",
  "door.pair": "Let this browser in",
  "door.paired": "Paired. Loading the application.",
  "door.refused.nothing_offered":
    "That machine is not showing a code right now. Ask somebody there to press Show a code.",
  "door.refused.expired": "That code has run out. Ask for a new one.",
  "door.refused.wrong_code": "That is not the code on that machine's screen.",
  "door.refused.name_too_long": "That name is too long for the list it goes in. Sixty-four characters at most.",
  "door.refused.unknown": "That machine refused, and did not say why.",
  "door.refused.unreachable": "That machine did not answer. It may have been switched off since this page loaded.",

  "tm.warning":
    "While the listener is on, anyone on this network who has a pairing code can reach the databases this machine can reach. It starts off and stays off until you press the button.",
  "tm.listener": "Listener",
  "tm.port": "Port",
  "tm.start": "Start",
  "tm.stop": "Stop",
  "tm.off": "Off. Nothing is listening and no device can reach this machine.",
  "tm.on": "On. Devices you have paired can reach this machine.",
  "tm.address": "Address",
  "tm.addressAbout": "What another machine is told: a host and a port.",
  "tm.browser": "In a browser",
  "tm.browserAbout":
    "Open this on a phone or another computer. It will say the certificate is not one it knows, which is true: compare the fingerprint below against what that browser shows you, once.",
  "tm.fingerprint": "Fingerprint",
  "tm.fingerprintAbout":
    "Check this against what the other machine shows before you trust it. It is the same for the life of this window.",
  "tm.code": "Pairing code",
  "tm.showCode": "Show a code",
  "tm.hide": "Hide",
  "tm.codeAbout": "Good for two minutes and three attempts, and for one device.",
  "tm.ended.paired": "The last code paired a device.",
  "tm.ended.expired": "The last code ran out before anybody paired with it.",
  "tm.ended.tries_spent": "The last code ended after three wrong codes: somebody may have been guessing it.",
  "tm.ended.withdrawn": "The last code was taken off the screen.",
  "tm.wrongFrom": "Wrong codes came from {{addresses}}.",
  "tm.wrongSoFar": "Wrong codes have come from {{addresses}}; the third ends the code.",
  "tm.devices": "Devices",
  "tm.noDevices": "No device has been paired with this machine.",
  "tm.paired": "paired {{at}}",
  "tm.lastSeen": "last seen {{at}}",
  "tm.notKnown": "not known",
  "tm.never": "never",
  "tm.reading": "reading {{connections}}",
  "tm.forget": "Forget",
  "tm.mayWrite": "May write",
  "tm.mayWriteAbout":
    "Off, and read-only is what a device gets until you turn it on. On, this device can change data in the databases it can reach here, the same as somebody sitting at this keyboard. Production connections are still never shown to it, and a connection you marked read-only stays read-only. Turning it either way closes what that device has open.",

  "mm.lede":
    "Machines you have paired with, and which this window can read. Pairing is one way round: this list is what this window may reach, and their own list is what may reach them.",
  "mm.none": "This window has not paired with any machine.",
  "mm.open": "Open",
  "mm.forget": "Forget",
  "mm.address": "Address",
  "mm.look": "Look",
  "mm.addressAbout": "Whatever the other machine shows on its own This machine page, host and port.",
  "mm.showing": "It is showing",
  "mm.compare":
    "Compare this against the fingerprint on {{at}}'s own screen, the whole of it. Nothing has been sent to that machine yet.",
  "mm.code": "Pairing code",
  "mm.name": "What to call it",
  "mm.called": "A Quorvantel window",
  "mm.pair": "The fingerprints match, pair",
  "mm.notThis": "Not this one",
};
