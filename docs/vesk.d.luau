-- Type definitions of the script table that vesk-runtime gives every script
-- mod: the globals `vesk` and `tarnwik`. Load this file into the Luau
-- language server as a definitions file, for example in VS Code's
-- settings.json:
--
--     "luau-lsp.types.definitionFiles": ["path/to/vesk.d.luau"]
--
-- or on the command line: luau-lsp analyze --definitions=vesk.d.luau main.luau
--
-- docs/mods.md describes every function in full. The shape of this file is
-- kept regular on purpose: the tests read it with Luau's own parser and
-- compare every member with the table a real mod state holds.

-- ---- values the functions take ----

-- The type names of vesk.read and vesk.write (little-endian game memory).
type VeskMemoryType = "u8" | "i8" | "u16" | "i16" | "u32" | "i32" | "f32"

-- Every input name of vesk.key, vesk.pressed and keybind settings: keys by
-- their W3C `code` names, then the mouse buttons and wheel directions.
-- Names are case-sensitive.
type VeskInputName =
    "KeyA" | "KeyB" | "KeyC" | "KeyD" | "KeyE" | "KeyF" | "KeyG" | "KeyH" | "KeyI" | "KeyJ" | "KeyK"
    | "KeyL" | "KeyM" | "KeyN" | "KeyO" | "KeyP" | "KeyQ" | "KeyR" | "KeyS" | "KeyT" | "KeyU" | "KeyV"
    | "KeyW" | "KeyX" | "KeyY" | "KeyZ"
    | "Digit1" | "Digit2" | "Digit3" | "Digit4" | "Digit5" | "Digit6" | "Digit7" | "Digit8" | "Digit9"
    | "Digit0"
    | "Enter" | "Escape" | "Backspace" | "Tab" | "Space" | "Minus" | "Equal" | "BracketLeft"
    | "BracketRight" | "Backslash" | "IntlHash" | "Semicolon" | "Quote" | "Backquote" | "Comma"
    | "Period" | "Slash"
    | "CapsLock" | "F1" | "F2" | "F3" | "F4" | "F5" | "F6" | "F7" | "F8" | "F9" | "F10" | "F11" | "F12"
    | "PrintScreen" | "ScrollLock" | "Pause" | "Insert" | "Home" | "PageUp" | "Delete" | "End"
    | "PageDown" | "ArrowRight" | "ArrowLeft" | "ArrowDown" | "ArrowUp"
    | "NumLock" | "NumpadDivide" | "NumpadMultiply" | "NumpadSubtract" | "NumpadAdd" | "NumpadEnter"
    | "Numpad1" | "Numpad2" | "Numpad3" | "Numpad4" | "Numpad5" | "Numpad6" | "Numpad7" | "Numpad8"
    | "Numpad9" | "Numpad0" | "NumpadDecimal"
    | "IntlBackslash" | "ContextMenu" | "NumpadEqual"
    | "ControlLeft" | "ShiftLeft" | "AltLeft" | "MetaLeft" | "ControlRight" | "ShiftRight" | "AltRight"
    | "MetaRight"
    | "MouseLeft" | "MouseRight" | "MouseMiddle" | "MouseBack" | "MouseForward"
    | "WheelUp" | "WheelDown" | "WheelLeft" | "WheelRight"

-- The kinds of input vesk.take_input claims.
type VeskInputKind = "keyboard" | "mouse"

-- Every event of vesk.on.
type VeskEventName =
    "level_loaded" | "level_unloading" | "mode" | "pause_page" | "new_game" | "save_loaded" | "saving"
    | "setting"

-- The last argument of the drawing functions. Colours are 0xRRGGBBAA.
type VeskDrawOptions = {
    layer: ("hud" | "menu")?,
    align: ("left" | "center" | "right")?,
    size: number?,
    color: number?,
    tint: number?,
    shadow: (boolean | number)?,
}

-- The query of vesk.mobys; near is {x, y, z} or {x = .., y = .., z = ..}.
type VeskMobyQuery = {
    class: (number | { number })?,
    near: ({ number } | { x: number, y: number, z: number })?,
    radius: number?,
    max: number?,
    enemy: boolean?,
    registry: boolean?,
}

-- A joint of a moby's body: a joint name of its skeleton, or the joint's
-- number (from 0).
type VeskJoint = string | number

-- A joint, or a chain of joints by its name (where a name is both, the chain).
type VeskJoints = string | number

-- The options of the writing pose functions, in seconds: blend 0 to 60
-- (default 0.1), duration 0 to 3600 (default 0: none), weight 0 (the
-- animation) to 1 (fully overridden, the default).
type VeskPoseOptions = {
    blend: number?,
    duration: number?,
    weight: number?,
}

-- A rotation in degrees, -3600 to 3600 each; at least one of the three.
type VeskPoseAngles = {
    yaw: number?,
    pitch: number?,
    roll: number?,
}

-- A rotation as a quaternion, {x, y, z, w} or {x = .., y = .., z = .., w = ..};
-- it need not be of unit length.
type VeskQuat = { number } | { x: number, y: number, z: number, w: number }

-- One op of vesk.pose.apply. With remove = true only joint and the options
-- are read; otherwise op is required, mirror_from needs from and
-- set_rotation and offset_rotation need quat.
type VeskPoseOp = {
    joint: VeskJoint,
    op: ("mirror_from" | "set_rotation" | "offset_rotation" | "hold")?,
    from: VeskJoint?,
    snapshot: number?,
    quat: VeskQuat?,
    remove: boolean?,
    weight: number?,
    blend: number?,
    duration: number?,
}

-- The list of vesk.pose.apply: 1 to 64 ops, and options for all of them.
type VeskPoseOpList = {
    [number]: VeskPoseOp,
    blend: number?,
    duration: number?,
    weight: number?,
}

-- The last argument of vesk.pose.follow.
type VeskFollowOptions = {
    mirror: boolean?,
}

-- A direction or position of a joint read.
type VeskVector = { x: number, y: number, z: number }

-- A joint's rotation as vesk.pose.joint_rotation gives it: forward, left and
-- up are the rows of the rotation (rows holds the same three tables), right
-- is minus left.
type VeskJointRotation = {
    forward: VeskVector,
    left: VeskVector,
    up: VeskVector,
    right: VeskVector,
    rows: { VeskVector },
}

-- The mirrored rotation of vesk.pose.mirrored, with the joint's position.
type VeskMirroredJoint = VeskJointRotation & { x: number, y: number, z: number }

-- The game fields of the binding, grouped at every "." of their names.
-- Reading a field gives its number (nil when the port does not offer it),
-- reading a group gives the group's table; assigning writes the field.
type VeskFields = { [string]: any }

-- What a setting holds: a bool setting a boolean, an int or float setting
-- a number, a choice, string or keybind setting a string.
type VeskSettingValue = boolean | number | string

-- ---- handlers ----

-- Runs the rest of the chain (and the game's own function) below a
-- replacing handler; with no arguments it passes the handler's own.
-- Returns the result, or nil when the game's function was unwound.
type VeskOriginal = (...number) -> number?

-- A replacing handler of vesk.hook: its first result (if any) is the call's.
type VeskReplaceHandler = (original: VeskOriginal, ...number) -> ...any

-- A handler of vesk.before and vesk.after; its results are ignored.
type VeskSideHandler = (...number) -> ...any

-- A callable made by vesk.fn.
type VeskGameFunction = (...number) -> number?

-- ---- the tables ----

type VeskDraw = {
    text: (x: number, y: number, text: string, options: VeskDrawOptions?) -> (),
    rect: (x: number, y: number, w: number, h: number, color: number, options: VeskDrawOptions?) -> (),
    bar: (x: number, y: number, w: number, h: number, fraction: number, color: number, back_color: number?, options: VeskDrawOptions?) -> (),
    icon: (x: number, y: number, w: number, h: number, name: string, options: VeskDrawOptions?) -> (),
    icons: () -> { string },
    world_to_screen: (x: number, y: number, z: number) -> (number?, number?, boolean?),
    size: () -> (number, number),
}

type VeskSave = {
    get: (key: string) -> any,
    set: (key: string, value: any) -> (),
    keys: () -> { string },
    clear: () -> (),
    version: () -> string?,
}

-- The writing functions return the port's answer (0 or more), or 0 when
-- nothing was sent or the port did nothing.
type VeskPose = {
    rotate: (moby: number, joint: VeskJoint, angles: VeskPoseAngles, options: VeskPoseOptions?) -> number,
    set: (moby: number, joint: VeskJoint, angles: VeskPoseAngles, options: VeskPoseOptions?) -> number,
    hold: ((moby: number, joints: VeskJoints, snapshot: number?, options: VeskPoseOptions?) -> number)
        & ((moby: number, joints: VeskJoints, options: VeskPoseOptions) -> number),
    clear: ((moby: number, joints: VeskJoints?, options: VeskPoseOptions?) -> number)
        & ((moby: number, options: VeskPoseOptions) -> number),
    mirror: (moby: number, from: VeskJoints, onto: VeskJoints, options: VeskPoseOptions?) -> number,
    apply: (moby: number, ops: VeskPoseOpList) -> number,
    names: (moby: number) -> { [string]: number },
    chain: (moby: number, name: string) -> { number },
    partner: (moby: number, joint: VeskJoint) -> (string | number)?,
    joint_position: (moby: number, joint: VeskJoint) -> (number?, number?, number?),
    joint_rotation: (moby: number, joint: VeskJoint) -> VeskJointRotation?,
    mirrored: (moby: number, joint: VeskJoint) -> VeskMirroredJoint?,
    snapshot: (moby: number, joints: VeskJoints) -> number?,
    debug: (moby: number, on: boolean) -> boolean,
    follow: (moby: number, target: number, joint: VeskJoint, target_joint: VeskJoint, options: VeskFollowOptions?) -> boolean,
    unfollow: (moby: number) -> boolean,
}

-- The keys every mod sees both as vesk.<key> and as tarnwik.<key>.
type VeskInterface = {
    game: string,
    version: string,
    platform: string,
    api: string,
    log: (...any) -> (),
    warn: (...any) -> (),
    setting: (key: string) -> VeskSettingValue?,
    read: (type: VeskMemoryType, address: number) -> number,
    write: (type: VeskMemoryType, address: number, value: number) -> (),
    fields: VeskFields,
    key: (name: VeskInputName) -> boolean,
    pressed: (name: VeskInputName) -> boolean,
    mouse: () -> (number, number, number, number),
    window: () -> (boolean, boolean, boolean),
    pointer: () -> (number, number, boolean),
    capture_mouse: (on: any) -> (),
    take_input: (...VeskInputKind) -> (),
    pvars: (moby: number) -> { [string]: number }?,
    has: (name: string) -> boolean,
    hook: (name: string, handler: VeskReplaceHandler) -> boolean,
    before: (name: string, handler: VeskSideHandler) -> boolean,
    after: (name: string, handler: VeskSideHandler) -> boolean,
    on_frame: (handler: () -> ...any) -> (),
    on_pad: (handler: (port: number, report: buffer) -> ...any) -> (),
}

-- The keys every mod sees both as vesk.<key> and as tarnwik.vesk.<key>.
type VeskLoaderPart = {
    fn: (target: string | number, signature: string?) -> VeskGameFunction,
    with_stack: <T...>(size: number, f: (address: number) -> T...) -> T...,
    raycast: (x1: number, y1: number, z1: number, x2: number, y2: number, z2: number) -> (boolean?, number?, number?, number?, number?, number?, number?),
    draw: VeskDraw,
    save: VeskSave,
    struct: (name: string, address: number?) -> { [string]: number }?,
    struct_set: (name: string, address: number?, field: string, value: number) -> boolean,
    mobys: (query: VeskMobyQuery?) -> { number },
    moby_valid: (address: number?) -> boolean,
    is_enemy: (moby: number?) -> boolean,
    ticks_per_second: () -> number?,
    unwound: () -> boolean,
    out_f32: ((pointer: number?) -> number?) & ((pointer: number?, value: number) -> boolean),
    pose: VeskPose,
    level: () -> number,
    mode: () -> string,
    pause_page: () -> string?,
    on: ((event: "mode", handler: (now: string, before: string) -> ...any) -> ())
        & ((event: "pause_page", handler: (now: string?, before: string?) -> ...any) -> ())
        & ((event: "saving" | "save_loaded" | "level_loaded" | "level_unloading", handler: (value: number) -> ...any) -> ())
        & ((event: "new_game", handler: (keep_saves: boolean?) -> ...any) -> ())
        & ((event: "setting", handler: (key: string, value: VeskSettingValue) -> ...any) -> ())
        & ((event: VeskEventName, handler: (...any) -> ...any) -> ()),
}

-- The flat table: the interface keys, the loader part's keys, and the
-- loader part's version (1) as loader_version.
declare vesk: VeskInterface & VeskLoaderPart & { loader_version: number }

-- The older interface table, with the loader part under tarnwik.vesk.
declare tarnwik: VeskInterface & { vesk: VeskLoaderPart & { version: number } }
