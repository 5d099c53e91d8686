/*
 * The compositing host's effect plug-in interface, as the velto framework
 * and the reference host see it: records, callbacks, suites, command
 * numbers, parameter types, flags and error values.
 *
 * These are our own declarations. They hold exactly the fields and calls the
 * plug-ins use; a host that speaks this interface fills them in and a plug-in
 * reads nothing else. Where the interface leaves a value or a layout open,
 * the choice is made here once and marked "chosen here".
 *
 * Contract for every record below: pixels are 8-bit alpha, red, green,
 * blue in that order; pixel (x, y) of a world lies y * rowbytes + 4 * x bytes
 * after its data; a rectangle's right and bottom are exclusive; PF_Fixed
 * values are 16.16 fixed point (raw / 65536).
 */
#ifndef VELTO_AE_HOST_API_H
#define VELTO_AE_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- scalar types ---------------------------------------------------- */

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint8_t A_u_char;
typedef A_long PF_Err;
typedef A_long PF_Cmd;
typedef A_long PF_Fixed;
typedef A_long PF_ParamValue;
typedef A_long PF_ParamIndex;
typedef A_long PF_ParamType;
typedef A_long PF_ParamFlags;
typedef A_long PF_ParamUIFlags;
typedef A_long PF_OutFlags;
typedef A_long PF_OutFlags2;
typedef A_long PF_Quality;
typedef A_long PF_Field;
typedef A_long PF_XferMode;
typedef A_long SPErr;

/* A handle is a pointer to the block's master pointer: *handle is the block. */
typedef void** PF_Handle;

/* Opaque token of the host's current effect instance; passed back unread. */
typedef struct PF_ProgressInfo* PF_ProgPtr;

/* ---- error values ---------------------------------------------------- */

enum {
    PF_Err_NONE = 0,
    /* Chosen here: the host's out-of-memory error. */
    PF_Err_OUT_OF_MEMORY = 4,
    /* Chosen here: a command that finds no global data (global setup failed). */
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_BAD_CALLBACK_PARAM = 516
};

/* ---- commands -------------------------------------------------------- */

enum {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
    PF_Cmd_FRAME_SETDOWN = 12,
    PF_Cmd_UPDATE_PARAMS_UI = 14,
    PF_Cmd_QUERY_DYNAMIC_FLAGS = 18
};

/* ---- parameter types ------------------------------------------------- */

enum {
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_FIX_SLIDER = 2,
    PF_Param_ANGLE = 3,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POINT = 6,
    PF_Param_POPUP = 7,
    PF_Param_FLOAT_SLIDER = 10,
    PF_Param_PATH = 12,
    PF_Param_GROUP_START = 13,
    PF_Param_GROUP_END = 14
};

/* ---- flags ----------------------------------------------------------- */

enum {
    PF_OutFlag_NONE = 0,
    PF_OutFlag_DISPLAY_ERROR_MESSAGE = 0x100,
    PF_OutFlag_SEND_UPDATE_PARAMS_UI = 0x4000000
};

enum {
    PF_PUI_NONE = 0,
    PF_PUI_DISABLED = 0x20
};

/* The parameter flags word every registered row (and the debug group but its
 * end) carries. Its meaning is the host's; the plug-in only passes it. */
enum { PF_ParamFlag_ROW = 32 };

/* Quality: 0 is low, anything else high. */
enum { PF_Quality_LO = 0, PF_Quality_HI = 1 };

/* ---- geometry and pixels --------------------------------------------- */

typedef struct PF_Pixel {
    A_u_char alpha;
    A_u_char red;
    A_u_char green;
    A_u_char blue;
} PF_Pixel;

typedef struct PF_PixelFloat {
    float alpha;
    float red;
    float green;
    float blue;
} PF_PixelFloat;

typedef struct PF_Rect {
    A_short top;
    A_short left;
    A_short bottom;
    A_short right;
} PF_Rect;

typedef struct PF_RationalScale {
    A_long num;
    A_u_long den;
} PF_RationalScale;

typedef struct PF_LayerDef {
    PF_Pixel* data;
    A_long rowbytes;
    A_long width;
    A_long height;
    PF_Rect extent_hint;
    A_long dephault; /* a layer parameter's default code */
} PF_LayerDef;
typedef PF_LayerDef PF_EffectWorld;

typedef struct PF_PathVertex {
    double x, y;
    double tan_in_x, tan_in_y;
    double tan_out_x, tan_out_y;
} PF_PathVertex;

/* The sampling record handed to subpixel_sample. */
typedef struct PF_SampPB {
    PF_Fixed x_radius;
    PF_Fixed y_radius;
    PF_Fixed area;
    PF_EffectWorld* src;
    A_long samp_behave;
    A_long allow_asynch;
    A_long motion_blur;
    A_long comp_mode;
    PF_Pixel* mask0;
    A_u_char* fcm_table;
    A_u_char* fcd_table;
    A_long reserved[8];
} PF_SampPB;

/* ---- parameter records ----------------------------------------------- */

enum { PF_MAX_EFFECT_PARAM_NAME_LEN = 31, PF_MAX_VALUE_STR_LEN = 31 };

/* Every member whose value is a 32-bit word keeps it first, so a slider,
 * a popup and a check box share u.sd.value. */
typedef struct PF_SliderDef {
    PF_ParamValue value;
    char value_str[PF_MAX_VALUE_STR_LEN + 1];
    char value_desc[PF_MAX_VALUE_STR_LEN + 1];
    PF_ParamValue valid_min, valid_max;
    PF_ParamValue slider_min, slider_max;
    PF_ParamValue dephault;
} PF_SliderDef;

typedef struct PF_FixedSliderDef {
    PF_Fixed value;
    char value_str[PF_MAX_VALUE_STR_LEN + 1];
    char value_desc[PF_MAX_VALUE_STR_LEN + 1];
    PF_Fixed valid_min, valid_max;
    PF_Fixed slider_min, slider_max;
    PF_Fixed dephault;
    A_short precision;
    A_short display_flags;
} PF_FixedSliderDef;

typedef struct PF_AngleDef {
    PF_Fixed value;
    PF_Fixed dephault;
    PF_Fixed valid_min, valid_max;
} PF_AngleDef;

typedef struct PF_CheckBoxDef {
    PF_ParamValue value;
    char dephault; /* one byte: the low byte of the default */
    char reserved[3];
    union {
        const char* nameptr; /* text right of the box */
    } u;
} PF_CheckBoxDef;

typedef struct PF_ColorDef {
    PF_Pixel value;
    PF_Pixel dephault;
} PF_ColorDef;

typedef struct PF_PointDef {
    PF_Fixed x_value;
    PF_Fixed y_value;
    char reserved[3];
    char restrict_bounds;
    PF_Fixed x_dephault;
    PF_Fixed y_dephault;
} PF_PointDef;

typedef struct PF_PopupDef {
    PF_ParamValue value;
    A_short num_choices;
    A_short dephault;
    union {
        const char* namesptr; /* choices separated by '|' */
    } u;
} PF_PopupDef;

typedef struct PF_FloatSliderDef {
    double value;
    double phase;
    char value_desc[PF_MAX_VALUE_STR_LEN + 1];
    float valid_min, valid_max;
    float slider_min, slider_max;
    float dephault;
    A_short precision;
    A_short display_flags;
    A_u_long fs_flags;
    float curve_tolerance;
    A_long useExponent;
    float exponent;
} PF_FloatSliderDef;

typedef struct PF_PathDef {
    A_u_long path_id;
    A_long reserved0;
    A_long dephault;
} PF_PathDef;

typedef union PF_ParamDefUnion {
    PF_LayerDef ld;
    PF_SliderDef sd;
    PF_FixedSliderDef fd;
    PF_AngleDef ad;
    PF_CheckBoxDef bd;
    PF_ColorDef cd;
    PF_PointDef td;
    PF_PopupDef pd;
    PF_FloatSliderDef fs_d;
    PF_PathDef path_d;
} PF_ParamDefUnion;

typedef struct PF_ParamDef {
    union {
        A_long id;
    } uu;
    PF_ParamUIFlags ui_flags;
    PF_ParamType param_type;
    char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
    PF_ParamFlags flags;
    PF_ParamDefUnion u;
} PF_ParamDef;

/* ---- callbacks --------------------------------------------------------- */

typedef struct PF_InteractCallbacks {
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                             A_long time_step, A_u_long time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
} PF_InteractCallbacks;

typedef struct PF_ANSICallbacks {
    /* Unbounded, as a host's are: callers format into a bounded buffer first. */
    A_long (*sprintf)(char* buffer, const char* format, ...);
    char* (*strcpy)(char* dest, const char* src);
} PF_ANSICallbacks;

typedef struct PF_UtilCallbacks {
    PF_ANSICallbacks ansi;
    PF_Handle (*host_new_handle)(A_u_long size);
    void* (*host_lock_handle)(PF_Handle handle);
    void (*host_dispose_handle)(PF_Handle handle);
    PF_Err (*fill)(PF_ProgPtr effect_ref, const PF_Pixel* color, const PF_Rect* dst_rect,
                   PF_EffectWorld* world);
    PF_Err (*composite_rect)(PF_ProgPtr effect_ref, PF_Rect* src_rect, A_long src_opacity,
                             PF_EffectWorld* source_wld, A_long dest_x, A_long dest_y,
                             PF_Field field_rdr, PF_XferMode xfer_mode, PF_EffectWorld* dest_wld);
    PF_Err (*subpixel_sample)(PF_ProgPtr effect_ref, PF_Fixed x, PF_Fixed y,
                              const PF_SampPB* params, PF_Pixel* dst_pixel);
} PF_UtilCallbacks;

/* ---- suites ------------------------------------------------------------ */

typedef struct SPBasicSuite {
    SPErr (*AcquireSuite)(const char* name, A_long version, const void** suite);
    SPErr (*ReleaseSuite)(const char* name, A_long version);
} SPBasicSuite;

/* Chosen here: the iterate's refcon is pointer-wide, so the filter context
 * pointer travels through it whole on every platform. */
typedef PF_Err (*PF_IteratePixel8Func)(void* refcon, A_long x, A_long y, PF_Pixel* in,
                                       PF_Pixel* out);

#define kPFIterate8Suite "PF Iterate8 Suite"
#define kPFIterate8SuiteVersion1 1
typedef struct PF_Iterate8Suite1 {
    PF_Err (*iterate)(struct PF_InData* in_data, A_long progress_base, A_long progress_final,
                      PF_EffectWorld* src, const PF_Rect* area, void* refcon,
                      PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst);
} PF_Iterate8Suite1;

#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion1 1
typedef struct PF_ParamUtilsSuite1 {
    PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                               const PF_ParamDef* param);
} PF_ParamUtilsSuite1;

/* ---- the command records ---------------------------------------------- */

typedef struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    PF_Quality quality;
    A_long time_step;
    A_long time_scale;
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    PF_Handle global_data;
    SPBasicSuite* pica_basicP;
} PF_InData;

enum { PF_RETURN_MSG_LEN = 256 };

typedef struct PF_OutData {
    A_u_long my_version;
    PF_Handle global_data;
    A_long num_params;
    PF_OutFlags out_flags;
    PF_OutFlags2 out_flags2;
    char return_msg[PF_RETURN_MSG_LEN];
} PF_OutData;

/* The one function a plug-in exports for the host. */
typedef PF_Err (*PF_EntryPointFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output);

#ifdef __cplusplus
}
#endif

#endif
